#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "quad_ops.h"
#include "sparing_storage.h"
#include "work_storage.h"

namespace {

using dv::index;

bool same_bits(const double* a, const double* b, std::size_t n) { return std::memcmp(a, b, n * sizeof(double)) == 0; }

// Arrays of several blocks in which whole blocks are +0.0, and single entries are −0.0, a NaN, a
// tiny or an ordinary number: the patterns a move that skips blocks could get wrong.
std::vector<double> pattern(const std::string& kind, std::size_t n, unsigned seed) {
  std::vector<double> x(n, 0.0);
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  if (kind == "zeros") return x;
  if (kind == "negative_zero_alone") x[n / 2] = -0.0;
  if (kind == "nan_alone") x[n - 1] = std::numeric_limits<double>::quiet_NaN();
  if (kind == "tiny_alone") x[0] = std::numeric_limits<double>::denorm_min();
  if (kind == "sparse")
    for (std::size_t i = 0; i < n; i += 700) x[i] = u(rng);
  if (kind == "dense")
    for (double& v : x) v = u(rng) < -0.9 ? -0.0 : u(rng);
  return x;
}

const char* const kKinds[] = {"zeros", "negative_zero_alone", "nan_alone", "tiny_alone", "sparse", "dense"};
constexpr std::size_t kLength = 3 * 512 + 7;  // a partial last block

// Each move leaves exactly the bits of its plain counterpart, for every source over every
// destination.
TEST(SparingStorage, MovesLeaveThePlainResultBitForBit) {
  for (const char* from_kind : kKinds)
    for (const char* to_kind : kKinds) {
      SCOPED_TRACE(std::string(from_kind) + " over " + to_kind);
      const std::vector<double> from = pattern(from_kind, kLength, 1), to = pattern(to_kind, kLength, 2);

      std::vector<double> got = to;
      sparing::copy(got.data(), from.data(), index(kLength));
      EXPECT_TRUE(same_bits(got.data(), from.data(), kLength));

      got = to;
      sparing::clear(got.data(), index(kLength));
      EXPECT_TRUE(same_bits(got.data(), std::vector<double>(kLength, 0.0).data(), kLength));

      // Into zeros: only the destination that holds +0.0 throughout is within the contract.
      if (std::string(to_kind) == "zeros") {
        got = to;
        sparing::copy_into_zeros(got.data(), from.data(), index(kLength));
        EXPECT_TRUE(same_bits(got.data(), from.data(), kLength));
      }

      // One direction of a companion array with three directions.
      const dv::DirectionSlice slice{1, 3};
      std::vector<double> companion(3 * kLength), want;
      std::copy(to.begin(), to.end(), companion.begin());
      std::reverse_copy(to.begin(), to.end(), companion.begin() + kLength);
      want = companion;
      dv::scatter_direction(from.data(), index(kLength), want.data(), slice);
      sparing::scatter_direction(from.data(), index(kLength), companion.data(), slice);
      EXPECT_TRUE(same_bits(companion.data(), want.data(), companion.size()));
    }
}

// Storage handed over zeroed reads +0.0 throughout, on either side of the size from which it is
// mapped page by page, counts as one acquisition of the test seam, and moves with its contents.
TEST(SparingStorage, ZeroedStorageReadsZeroAndCountsAsOneAcquisition) {
  for (std::size_t n : {std::size_t(0), std::size_t(1), std::size_t(1000), std::size_t(1) << 18}) {
    SCOPED_TRACE(n);
    ZeroedReals z;
    ASSERT_TRUE(acquire(z, n));
    EXPECT_EQ(z.size(), n);
    ASSERT_NE(z.data(), nullptr);
    EXPECT_TRUE(sparing::all_plus_zero(z.data(), index(n)));
    if (n > 0) z.data()[n - 1] = 2.5;
    ZeroedReals moved = std::move(z);
    EXPECT_EQ(moved.size(), n);
    if (n > 0) {
      EXPECT_EQ(moved.data()[n - 1], 2.5);
    }
    EXPECT_EQ(z.data(), nullptr);
  }

  work::fail_acquisition_in(2);
  ZeroedReals first, second, third;
  EXPECT_TRUE(acquire(first, 10));
  EXPECT_FALSE(acquire(second, 10));
  EXPECT_TRUE(acquire(third, 10));
  work::fail_acquisition_in(0);
  EXPECT_EQ(second.data(), nullptr);
  EXPECT_EQ(second.size(), 0u);
}

}  // namespace
