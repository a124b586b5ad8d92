// Benchmark of the product-rule update that carries the companion arithmetic (run by hand):
//   bench_update
// With 16 × 16 directions, measures in one run the rate of the update when its factors sit in the
// level-1 cache, in the level-2 cache and in main memory (one accumulator, factors laid out one
// after another), the rate of whole products of order 86 through the matrix-product entry, and the
// single-core peak rate of multiplies and adds beside them.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

#include "matrix_utilities.h"
#include "peak_rate.h"

namespace {

const dv::Dirs kDirs(16, 16);
constexpr double kFlopsPerUpdate = 8.0 * 256 + 4.0 * 32 + 2.0;

[[gnu::noinline, gnu::target_clones("avx2", "default")]] void run_updates(const dv::Elem& z, const dv::CElem* l,
                                                                          const dv::CElem* r, int count, long passes) {
  for (long pass = 0; pass < passes; ++pass)
    for (int t = 0; t < count; ++t) dv::add_product(z, l[t], r[t], kDirs);
}

template <class F>
double best_seconds(int repeats, F&& f) {
  double best = 1e300;
  for (int r = 0; r < repeats; ++r) {
    const auto start = std::chrono::steady_clock::now();
    f();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

// GFLOP/s of updates whose `count` factor pairs occupy consecutive records.
double update_rate(int count) {
  const std::size_t record = 1 + 16 + 16 + 256;
  std::vector<double> storage(record * (2 * std::size_t(count) + 1));
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> u(-1e-3, 1e-3);
  for (double& x : storage) x = u(rng);
  auto elem = [&](std::size_t s) {
    double* b = storage.data() + record * s;
    return dv::Elem{b, b + 1, b + 17, b + 33};
  };
  std::vector<dv::CElem> l, r;
  for (int t = 0; t < count; ++t) {
    l.push_back(dv::as_const(elem(1 + 2 * std::size_t(t))));
    r.push_back(dv::as_const(elem(2 + 2 * std::size_t(t))));
  }
  const long passes = std::max(1L, 400000L / count);
  const double s = best_seconds(5, [&] { run_updates(elem(0), l.data(), r.data(), count, passes); });
  return double(passes) * count * kFlopsPerUpdate / s / 1e9;
}

// GFLOP/s of C (86 × 86) := A (86 × kk)·B (kk × 86) with dense random factors.
double product_rate(int kk) {
  const int n = 86;
  dv::QuadBuffer a, b, c;
  if (!a.acquire(std::size_t(n) * kk, kDirs) || !b.acquire(std::size_t(kk) * n, kDirs) ||
      !c.acquire(std::size_t(n) * n, kDirs))
    return 0.0;
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> u(-1, 1);
  for (auto* q : {&a, &b})
    for (auto* m : {&q->v, &q->d0, &q->d, &q->dd})
      for (double& x : *m) x = u(rng);
  const double s = best_seconds(5, [&] {
    dv::matmul({a.cquad(), n, kk, n}, {b.cquad(), kk, n, kk}, {c.quad(), n, n, n}, kDirs);
  });
  return double(n) * n * kk * kFlopsPerUpdate / s / 1e9;
}

}  // namespace

int main() {
  const double peak = bench::peak_flops() / 1e9;
  std::printf("%-46s %10s %8s\n", "16 x 16 directions", "GFLOP/s", "of peak");
  auto row = [&](const char* what, double rate) {
    std::printf("%-46s %10.2f %7.1f%%\n", what, rate, 100 * rate / peak);
  };
  row("update, factors in level-1 cache (21 KB)", update_rate(4));
  row("update, factors in level-2 cache (298 KB)", update_rate(64));
  row("update, factors in main memory (38 MB)", update_rate(8192));
  row("product 86 x 19 x 86 (the filter's shape)", product_rate(19));
  row("product 86 x 86 x 86", product_rate(86));
  std::printf("%-46s %10.2f\n", "single-core peak (multiply-add)", peak);
  return 0;
}
