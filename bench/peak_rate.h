// The single-core peak rate of double-precision multiplies and adds, measured by a loop of
// independent vector multiply-add chains (no fused multiply-add: the toolkit does not use it).
#pragma once

#include <algorithm>
#include <chrono>

namespace bench {

// Returns one lane of the sum of twelve chains r := r·m + a.
template <class V>
[[gnu::always_inline]] inline double multiply_add_chains(double factor, double addend, long iterations) {
  V m, a;
  for (unsigned i = 0; i < sizeof(V) / sizeof(double); ++i) m[i] = factor + 1e-8 * i, a[i] = addend * (i + 1);
  V r0 = a, r1 = a + 1, r2 = a + 2, r3 = a + 3, r4 = a + 4, r5 = a + 5;
  V r6 = a + 6, r7 = a + 7, r8 = a + 8, r9 = a + 9, r10 = a + 10, r11 = a + 11;
  for (long i = 0; i < iterations; ++i) {
    r0 = r0 * m + a, r1 = r1 * m + a, r2 = r2 * m + a, r3 = r3 * m + a, r4 = r4 * m + a, r5 = r5 * m + a;
    r6 = r6 * m + a, r7 = r7 * m + a, r8 = r8 * m + a, r9 = r9 * m + a, r10 = r10 * m + a, r11 = r11 * m + a;
  }
  return (r0 + r1 + r2 + r3 + r4 + r5 + r6 + r7 + r8 + r9 + r10 + r11)[0];
}

using v4 = double __attribute__((vector_size(32)));
using v2 = double __attribute__((vector_size(16)));

[[gnu::noinline, gnu::target("avx2")]] inline double chains_avx2(long iterations) {
  return multiply_add_chains<v4>(0.9999999, 1e-9, iterations);
}
[[gnu::noinline]] inline double chains_sse2(long iterations) {
  return multiply_add_chains<v2>(0.9999999, 1e-9, iterations);
}

// Multiplies and adds per second, counted separately, at the widest vectors the processor has
// among those the kernels are built for.
inline double peak_flops() {
  const bool avx2 = __builtin_cpu_supports("avx2");
  const long iterations = 50'000'000;
  const double per_iteration = 12.0 * (avx2 ? 4 : 2) * 2;
  double best = 0.0;
  for (int run = 0; run < 3; ++run) {
    const auto start = std::chrono::steady_clock::now();
    volatile double sink = avx2 ? chains_avx2(iterations) : chains_sse2(iterations);
    (void)sink;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    best = std::max(best, double(iterations) * per_iteration / seconds);
  }
  return best;
}

}  // namespace bench
