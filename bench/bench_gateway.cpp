// Benchmark of one gateway evaluation on the bundled example (run by hand):
//   bench_gateway [example folder]
//   bench_gateway --hex [example folder]
// Times a value-only evaluation (no seed directions; the median of several) and a full one (16
// identity seeds in both sets), and reports the peak resident memory of each. The work is that of
// the MEX entry: H and its companions from the built-in model, then the likelihood with the
// example's 4 presample periods. For the full call it also counts the product-rule updates the
// derivative kernels carried out and skipped (each one the unit of companion work of the dense
// algorithm), turns them into multiplies and adds, and sets their rate beside the single-core peak
// rate of multiplies and adds measured in the same run. A table then gives, for both calls, the time
// of each stage (inclusive of the stages within it) and its share of the call, with the storage
// acquired while it ran: acquisitions, bytes and the time spent acquiring them (zero filling and
// first touch included). With --hex it only prints the full call's likelihood, gradient and second
// derivatives as bit patterns, one per line, for exact comparisons.
#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "accumulate.h"
#include "compute_hmat_dv_dv.h"
#include "likelihood.h"
#include "peak_rate.h"
#include "stage_clock.h"

namespace {

struct Example {
  std::string endog, errlist, observed;  // 20-character fields
  int neq = 0, nerr = 0, nobs = 0, nper = 0;
  std::vector<double> data, pval;
};

std::vector<std::string> words(const std::string& path) {
  std::ifstream in(path);
  if (!in) {
    std::fprintf(stderr, "bench_gateway: cannot read %s\n", path.c_str());
    std::exit(1);
  }
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

std::string fields(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) {
    const std::string kept = n.substr(0, NAME_LENGTH);
    out += kept + std::string(NAME_LENGTH - kept.size(), ' ');
  }
  return out;
}

Example load(const std::string& folder) {
  Example ex;
  const auto endog = words(folder + "/endogenous_names.txt"), shocks = words(folder + "/shock_names.txt"),
             observed = words(folder + "/observed_names.txt");
  ex.endog = fields(endog);
  ex.errlist = fields(shocks);
  ex.observed = fields(observed);
  ex.neq = int(endog.size());
  ex.nerr = int(shocks.size());
  ex.nobs = int(observed.size());
  for (const std::string& w : words(folder + "/true_parameters.txt")) ex.pval.push_back(std::stod(w));
  // observations.txt: one line per observed variable; zdata is column-major (nobs × nper).
  std::ifstream in(folder + "/observations.txt");
  std::vector<std::vector<double>> rows;
  for (std::string line; std::getline(in, line);) {
    std::istringstream s(line);
    rows.emplace_back();
    for (double x; s >> x;) rows.back().push_back(x);
  }
  ex.nper = int(rows.at(0).size());
  for (int t = 0; t < ex.nper; ++t)
    for (int i = 0; i < ex.nobs; ++i) ex.data.push_back(rows.at(i).at(t));
  return ex;
}

// Peak resident memory since the last reset, in MiB (Linux).
void reset_peak_memory() {
  if (std::FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
    std::fputs("5", f);
    std::fclose(f);
  }
}
double peak_memory_mib() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return -1.0;
}

constexpr int kPresample = 4;  // the presample periods of the bundled example

struct Run {
  double seconds, likel, peak_mib;
  std::vector<double> grd, grdd;
  stage_clock::Clock stages;
  dv::TermCounts terms;
};

Run evaluate(const Example& ex, int ndirs) {
  std::vector<double> seeds(std::size_t(ndirs) * 16, 0.0);
  for (int i = 0; i < ndirs; ++i) seeds[i + std::size_t(ndirs) * i] = 1.0;
  reset_peak_memory();
  stage_clock::reset();
  dv::term_counts() = {};
  const auto start = std::chrono::steady_clock::now();
  const std::size_t elems = std::size_t(ex.neq) * 3 * ex.neq;
  // Zero-filled like the host's buffers.
  double* h = static_cast<double*>(std::calloc(elems, sizeof(double)));
  double* hd = static_cast<double*>(std::calloc(elems * ndirs + 1, sizeof(double)));
  double* hd0 = static_cast<double*>(std::calloc(elems * ndirs + 1, sizeof(double)));
  double* hdd = static_cast<double*>(std::calloc(elems * ndirs * ndirs + 1, sizeof(double)));
  if (!h || !hd || !hd0 || !hdd) {
    std::fprintf(stderr, "bench_gateway: out of memory\n");
    std::exit(1);
  }
  dv::ZeroMask known;
  {
    DV_STAGE("H and its companions (COMPUTE_HMAT_DV_DV)");
    COMPUTE_HMAT_DV_DV(h, hd0, hd, hdd, ex.neq, 3 * ex.neq, ex.pval.data(), seeds.data(), seeds.data(), 16, ndirs,
                       ndirs, sparing::Target::zeros, &known);
  }
  double likel = 0.0;
  std::vector<double> grd(ndirs, 0.0), grdd(std::size_t(ndirs) * ndirs, 0.0);
  Likelihood(likel, grd.data(), grdd.data(), ex.endog.data(), ex.neq, ex.errlist.data(), ex.nerr, ex.observed.data(),
             ex.nobs, ex.data.data(), ex.nper, h, hd0, hd, hdd, ex.neq, 3 * ex.neq, 1, 1, ex.neq, kPresample, ndirs,
             ndirs, known);
  std::free(h);
  std::free(hd);
  std::free(hd0);
  std::free(hdd);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return {seconds, likel, peak_memory_mib(), grd, grdd, stage_clock::clock(), dv::term_counts()};
}

// The stages in the order of a walk from each outermost stage through those within it, with their depth.
void walk_stages(const stage_clock::Clock& c, int parent, int depth, std::vector<std::pair<int, int>>& out) {
  for (int s = 0; s < c.count; ++s)
    if (c.stages[s].parent == parent) {
      out.push_back({s, depth});
      walk_stages(c, s, depth + 1, out);
    }
}

// One call's columns of the stage table: time, share of the call, and the storage acquired.
void stage_columns(double seconds, double call_seconds, const stage_clock::Storage& storage) {
  std::printf(" %9.4f %6.1f%% %8llu %9.1f %8.4f", seconds, 100 * seconds / call_seconds, storage.count,
              storage.bytes / 1e6, storage.seconds);
}

constexpr int kNameWidth = 46;

void print_stage_table(const Run& value, const Run& full) {
  // Both runs found the same stages in the same order (the value-only runs came first and the clock
  // keeps its stages); the full call may have found more.
  const stage_clock::Clock& names = full.stages;
  std::vector<std::pair<int, int>> order;
  walk_stages(names, -1, 1, order);
  std::printf("%-*s %-45s %s\n", kNameWidth, "stage (time inclusive of the stages within it)",
              "value-only call (median of 5)", "full call (16 x 16 directions)");
  std::printf("%-*s", kNameWidth, "");
  for (int call = 0; call < 2; ++call)
    std::printf(" %9s %7s %8s %9s %8s", "time s", "share", "acq.", "acq. MB", "acq. s");
  std::printf("\n");
  std::printf("%-*s", kNameWidth, "whole call");
  stage_columns(value.seconds, value.seconds, value.stages.storage);
  stage_columns(full.seconds, full.seconds, full.stages.storage);
  std::printf("\n");
  for (const auto& [slot, depth] : order) {
    const std::string name = std::string(2 * depth, ' ') + names.stages[slot].name;
    std::printf("%-*s", kNameWidth, name.c_str());
    const stage_clock::Stage none;
    const stage_clock::Stage& v = slot < value.stages.count ? value.stages.stages[slot] : none;
    stage_columns(v.seconds, value.seconds, v.storage);
    stage_columns(full.stages.stages[slot].seconds, full.seconds, full.stages.stages[slot].storage);
    std::printf("\n");
  }
  auto share_row = [](const char* what, double value_seconds, double value_call, double full_seconds,
                      double full_call) {
    std::printf("%-*s %9.4f %6.1f%% %27s %9.4f %6.1f%%\n", kNameWidth, what, value_seconds,
                100 * value_seconds / value_call, "", full_seconds, 100 * full_seconds / full_call);
  };
  share_row("storage acquisition, all stages", value.stages.storage.seconds, value.seconds, full.stages.storage.seconds,
            full.seconds);
  share_row("product engine, all stages", value.terms.engine_seconds, value.seconds, full.terms.engine_seconds,
            full.seconds);
}

}  // namespace

// Multiplies and adds of one product-rule update with n0 × n1 directions: the mixed part
// (4 of each per pair), the first-order parts and the value; a companions-only update lacks the value.
double flops_per_update(int n0, int n1, bool with_value) {
  return 8.0 * n0 * n1 + 4.0 * (n0 + n1) + (with_value ? 2.0 : 0.0);
}

void print_bits(const Run& r) {
  auto line = [](const char* what, double x) {
    std::printf("%s %016llx\n", what, (unsigned long long)std::bit_cast<std::uint64_t>(x));
  };
  line("likel", r.likel);
  for (double x : r.grd) line("grd", x);
  for (double x : r.grdd) line("grdd", x);
}

int main(int argc, char** argv) {
  const bool hex = argc > 1 && std::strcmp(argv[1], "--hex") == 0;
  const int folder_arg = hex ? 2 : 1;
  const Example ex = load(argc > folder_arg ? argv[folder_arg] : EXAMPLE_DIR);
  if (hex) {
    std::printf("value-only likel %016llx\n", (unsigned long long)std::bit_cast<std::uint64_t>(evaluate(ex, 0).likel));
    print_bits(evaluate(ex, 16));
    return 0;
  }
  const double peak = bench::peak_flops();

  std::vector<Run> values;
  for (int r = 0; r < 5; ++r) values.push_back(evaluate(ex, 0));
  std::sort(values.begin(), values.end(), [](const Run& a, const Run& b) { return a.seconds < b.seconds; });
  const Run value = values[values.size() / 2];

  const int ndirs = 16;
  const Run full = evaluate(ex, ndirs);
  const dv::TermCounts& terms = full.terms;

  const double done = double(terms.full) + double(terms.companions_only);
  const double dense = done + double(terms.skipped);
  const double flops = double(terms.full) * flops_per_update(ndirs, ndirs, true) +
                       double(terms.companions_only) * flops_per_update(ndirs, ndirs, false);
  const double rate = flops / full.seconds;
  const double engine_flops = double(terms.engine_full) * flops_per_update(ndirs, ndirs, true) +
                              double(terms.engine_companions_only) * flops_per_update(ndirs, ndirs, false);
  const double engine_rate = engine_flops / terms.engine_seconds;

  std::printf("%-34s %12s %14s %18s\n", "", "time (s)", "peak memory", "minus log-lik.");
  std::printf("%-34s %12.3f %10.1f MiB %18.10g\n", "value-only call (median of 5)", value.seconds, value.peak_mib,
              value.likel);
  std::printf("%-34s %12.3f %10.1f MiB %18.10g\n", "full call (16 x 16 directions)", full.seconds, full.peak_mib,
              full.likel);
  std::printf("%-34s %12.1f\n", "full / value-only", full.seconds / value.seconds);
  std::printf("%-34s %12.3f\n", "full / 513 value-only calls", full.seconds / (513 * value.seconds));
  std::printf("%-34s %12.1f%%   (%.3g of %.3g product-rule updates)\n", "work done of the dense algorithm",
              100 * done / dense, done, dense);
  std::printf("%-34s %12.2f GFLOP/s (%.1f GFLOP counted)\n", "companion arithmetic rate", rate / 1e9, flops / 1e9);
  std::printf("%-34s %12.2f GFLOP/s\n", "single-core peak (multiply-add)", peak / 1e9);
  std::printf("%-34s %12.1f%%\n", "rate / peak", 100 * rate / peak);
  std::printf("%-34s %12.3f s    (%.1f%% of the full call)\n", "time in the product engine", terms.engine_seconds,
              100 * terms.engine_seconds / full.seconds);
  std::printf("%-34s %12.2f GFLOP/s (%.1f%% of peak; %.1f GFLOP)\n", "rate inside the product engine",
              engine_rate / 1e9, 100 * engine_rate / peak, engine_flops / 1e9);
  std::printf("\n");
  print_stage_table(value, full);
  return 0;
}
