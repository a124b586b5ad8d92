// Writes the bundled example of the gateway: the names of the built-in model, a simulated data
// set of its state-space form and the parameter vector used.
//
//   make_gateway_example <directory>
//
// The model is solved at the parameter vector below for its reduced form x(t) = B·x(t−1). The
// shocks are the variables whose own equation sets them to zero; they enter as unit-variance
// draws, s(t) = F·s(t−1) + G·e(t−1), from a fixed seed, starting at s(1) = 0.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "compute_hmat_dv_dv.h"
#include "zem_dv_dv.h"

namespace {

constexpr int kNeq = 96, kCols = 3 * kNeq, kPeriods = 120;
constexpr std::uint64_t kSeed = 20240607;
// p1–p6, p11, p12, p14, p15: shock scales; p7, p8, p13, p16: autoregressive coefficients;
// p9, p10 > 1 enter through their reciprocals.
const double kParameters[16] = {0.8, 0.7, 0.6, 0.5, 0.9, 0.75, 0.9, 0.8, 1.5, 2.0, 1.2, 1.1, 0.7, 0.6, 0.5, 0.85};
// The observed states (1-based variable numbers). x38 and x77 follow the processes of p11 to
// p13 closely; without them those parameters are barely identified by 120 periods. With this
// choice the matrix of second derivatives is positive definite at the parameter vector; p5 and
// p6, the scales of shocks that reach no observed state directly, remain the least determined.
const int kObserved[] = {1, 22, 38, 46, 77, 90};

std::string name(int v) { return "x" + std::to_string(v); }

// A variable whose equation (row v) holds only its own current coefficient is a shock.
std::vector<bool> shock_variables(const std::vector<double>& h) {
  std::vector<bool> shock(kNeq, false);
  for (int v = 0; v < kNeq; ++v) {
    int nonzero = 0;
    for (int j = 0; j < kCols; ++j) nonzero += h[v + kNeq * j] != 0.0;
    shock[v] = nonzero == 1 && h[v + kNeq * (kNeq + v)] != 0.0;
  }
  return shock;
}

// Standard normal draws by the Box–Muller transform: the same numbers on every platform.
class Normal {
 public:
  explicit Normal(std::uint64_t seed) : rng_(seed) {}
  double operator()() {
    const double u1 = (double(rng_() >> 11) + 0.5) * 0x1.0p-53, u2 = double(rng_() >> 11) * 0x1.0p-53;
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * M_PI * u2);
  }

 private:
  std::mt19937_64 rng_;
};

bool write_lines(const std::string& path, const std::vector<std::string>& lines) {
  std::FILE* f = std::fopen(path.c_str(), "w");
  if (!f) return false;
  for (const std::string& l : lines) std::fprintf(f, "%s\n", l.c_str());
  return std::fclose(f) == 0;
}

std::string number(double x) {
  char text[32];
  std::snprintf(text, sizeof text, "%.17g", x);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_gateway_example <directory>\n");
    return 1;
  }
  const std::string dir = argv[1];

  std::vector<double> h(std::size_t(kNeq) * kCols);
  COMPUTE_HMAT_DV_DV(h.data(), nullptr, nullptr, nullptr, kNeq, kCols, kParameters, nullptr, nullptr, 16, 0, 0);
  std::vector<double> b(std::size_t(kNeq) * kNeq, 0.0);
  int info = 0;
  ZEM_DV_DV(h.data(), nullptr, nullptr, nullptr, kNeq, 1, 1, b.data(), nullptr, nullptr, nullptr, 1.0E-9, 1.0000001,
            info, 0, 0);
  bool solved = false;
  for (double x : b) solved = solved || x != 0.0;
  if (!solved || info != 0) {
    std::fprintf(stderr, "make_gateway_example: no unique stable solution at the parameter vector\n");
    return 1;
  }

  const std::vector<bool> shock = shock_variables(h);
  Normal normal(kSeed);
  std::vector<double> x(kNeq, 0.0), next(kNeq);
  std::vector<std::vector<double>> series(std::size(kObserved));
  for (int t = 1; t <= kPeriods; ++t) {
    if (t > 1) {
      for (int v = 0; v < kNeq; ++v)
        if (shock[v]) x[v] = normal();
      for (int i = 0; i < kNeq; ++i) {
        double s = 0.0;
        for (int j = 0; j < kNeq; ++j) s += b[i + kNeq * j] * x[j];
        next[i] = s;
      }
      x = next;
    }
    for (std::size_t k = 0; k < std::size(kObserved); ++k) series[k].push_back(x[kObserved[k] - 1]);
  }

  std::vector<std::string> endog, shocks, observed, parameters, data;
  for (int v = 1; v <= kNeq; ++v) {
    endog.push_back(name(v));
    if (shock[v - 1]) shocks.push_back(name(v));
  }
  for (int v : kObserved) observed.push_back(name(v));
  for (double p : kParameters) parameters.push_back(number(p));
  for (const std::vector<double>& s : series) {
    std::string line;
    for (double y : s) line += (line.empty() ? "" : " ") + number(y);
    data.push_back(line);
  }
  const bool written =
      write_lines(dir + "/endogenous_names.txt", endog) && write_lines(dir + "/shock_names.txt", shocks) &&
      write_lines(dir + "/observed_names.txt", observed) && write_lines(dir + "/true_parameters.txt", parameters) &&
      write_lines(dir + "/observations.txt", data);
  if (!written) {
    std::fprintf(stderr, "make_gateway_example: cannot write to %s\n", dir.c_str());
    return 1;
  }
  std::printf("make_gateway_example: %d names, %zu shocks, %zu observed states, %d periods written to %s\n", kNeq,
              shocks.size(), observed.size(), kPeriods, dir.c_str());
  return 0;
}
