// Benchmark of one gateway evaluation on the bundled example (run by hand):
//   bench_gateway [example folder]
// Times a value-only evaluation (no seed directions) and a full one (16 identity seeds in both
// sets), and reports the peak resident memory of each. The work is that of the MEX entry: H and
// its companions from the built-in model, then the likelihood.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "compute_hmat_dv_dv.h"
#include "likelihood.h"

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

struct Run {
  double seconds, likel, peak_mib;
};

Run evaluate(const Example& ex, int ndirs) {
  std::vector<double> seeds(std::size_t(ndirs) * 16, 0.0);
  for (int i = 0; i < ndirs; ++i) seeds[i + std::size_t(ndirs) * i] = 1.0;
  reset_peak_memory();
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
  COMPUTE_HMAT_DV_DV(h, hd0, hd, hdd, ex.neq, 3 * ex.neq, ex.pval.data(), seeds.data(), seeds.data(), 16, ndirs, ndirs);
  double likel = 0.0;
  std::vector<double> grd(ndirs, 0.0), grdd(std::size_t(ndirs) * ndirs, 0.0);
  Likelihood(likel, grd.data(), grdd.data(), ex.endog.data(), ex.neq, ex.errlist.data(), ex.nerr, ex.observed.data(),
             ex.nobs, ex.data.data(), ex.nper, h, hd0, hd, hdd, ex.neq, 3 * ex.neq, 1, 1, ex.neq, 0, ndirs, ndirs);
  std::free(h);
  std::free(hd);
  std::free(hd0);
  std::free(hdd);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return {seconds, likel, peak_memory_mib()};
}

}  // namespace

int main(int argc, char** argv) {
  const Example ex = load(argc > 1 ? argv[1] : EXAMPLE_DIR);
  const Run value = evaluate(ex, 0);
  const Run full = evaluate(ex, 16);
  std::printf("value-only call:          %8.3f s   likel %.10g   peak memory %7.1f MiB\n", value.seconds, value.likel,
              value.peak_mib);
  std::printf("full call, 16 seeds:      %8.3f s   likel %.10g   peak memory %7.1f MiB\n", full.seconds, full.likel,
              full.peak_mib);
  std::printf("ratio full / value-only:  %8.1f\n", full.seconds / value.seconds);
  return 0;
}
