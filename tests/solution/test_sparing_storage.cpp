#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "heap_peak.h"
#include "quad_ops.h"
#include "sparing_storage.h"
#include "work_storage.h"

namespace {

using dv::index;

bool same_bits(const double* a, const double* b, std::size_t n) { return std::memcmp(a, b, n * sizeof(double)) == 0; }

// All n reals hold the bits of +0.0, byte by byte.
bool reads_plus_zero(const double* x, std::size_t n) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(x);
  return std::all_of(bytes, bytes + n * sizeof(double), [](unsigned char b) { return b == 0; });
}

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

// ---- Storage kept for reuse within a scope ----

// From this many reals on, zeroed storage is mapped page by page (1 MiB).
constexpr std::size_t kMapped = std::size_t(1) << 17;
constexpr std::size_t kPage = 512;  // reals of a page of 4 KiB

// What the last user of a block left in it, page by page: whole pages of +0.0 written or never
// touched, pages with a single −0.0, a NaN or a tiny number among zeros, and dense pages.
void leave(const std::string& kind, double* x, std::size_t n) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  if (kind == "untouched") return;
  if (kind == "zeros written") std::fill(x, x + n, 0.0);
  if (kind == "negative zero alone") x[n / 2] = -0.0;
  if (kind == "nan in the last real") x[n - 1] = nan;
  if (kind == "every page dense")
    for (std::size_t i = 0; i < n; ++i) x[i] = u(rng) < -0.9 ? -0.0 : u(rng);
  if (kind == "every third page, one entry each")
    for (std::size_t i = 0; i < n; i += 3 * kPage) x[i + (i / kPage) % kPage] = i % 2 ? -0.0 : std::ldexp(1.0, -1070);
  if (kind == "some pages dense, some untouched")
    for (std::size_t i = 0; i < n; ++i)
      if ((i / kPage) % 5 == 1) x[i] = u(rng) < 0 ? nan : u(rng);
}

// A block given back within a scope comes back for the next acquisition of as many pages or fewer,
// and reads +0.0 throughout whatever its last user left in it (−0.0 and NaN included): for the same
// size, for fewer pages (the block is cut) and for fewer reals on as many pages.
TEST(StorageReuse, AKeptBlockReadsZeroWhateverItsLastUserLeft) {
  const char* const kinds[] = {"untouched",
                               "zeros written",
                               "negative zero alone",
                               "nan in the last real",
                               "every page dense",
                               "every third page, one entry each",
                               "some pages dense, some untouched"};
  const std::size_t first = 2 * kMapped + 3 * kPage + 5;
  const std::size_t next[] = {first, first - 7, first - 4 * kPage, kMapped};
  for (const char* kind : kinds)
    for (std::size_t n : next) {
      SCOPED_TRACE(std::string(kind) + ", then " + std::to_string(n) + " reals");
      const work::StorageReuse scope;
      ZeroedReals z;
      ASSERT_TRUE(acquire(z, first));
      leave(kind, z.data(), first);
      const double* const block = z.data();
      z = ZeroedReals{};
      ZeroedReals again;
      ASSERT_TRUE(acquire(again, n));
      EXPECT_EQ(again.data(), block);
      EXPECT_TRUE(reads_plus_zero(again.data(), n));
    }
}

// Storage given back with no scope open, or after the outermost one closed, is not kept; inner
// scopes keep nothing beyond the outermost.
TEST(StorageReuse, NothingIsKeptBeyondTheOutermostScope) {
  const std::size_t before = heap_peak::live_bytes();
  {
    ZeroedReals z;
    ASSERT_TRUE(acquire(z, kMapped));
  }
  EXPECT_EQ(heap_peak::live_bytes(), before);
  {
    const work::StorageReuse outer;
    {
      const work::StorageReuse inner;
      ZeroedReals z;
      ASSERT_TRUE(acquire(z, 2 * kMapped));
      z.data()[5] = -0.0;
    }
    EXPECT_EQ(heap_peak::live_bytes(), before + 2 * kMapped * sizeof(double));  // kept for the outer scope
    ZeroedReals z;
    ASSERT_TRUE(acquire(z, 2 * kMapped));
    EXPECT_TRUE(reads_plus_zero(z.data(), 2 * kMapped));
  }
  EXPECT_EQ(heap_peak::live_bytes(), before);
}

// Kept blocks count as held, so keeping them must not raise what a call holds at its peak: each
// sequence of acquisitions and releases holds at most as much within a scope as without one, and
// both give everything back. Sizes in MiB (a mapped block each); a negative entry releases the
// block acquired at that position (1-based).
TEST(StorageReuse, KeptBlocksDoNotRaiseThePeak) {
  const std::vector<std::vector<int>> sequences = {
      {2, 4, -1, 1, -2, 8},          // reuse cut to size, then a larger block than any kept
      {8, -1, 2, 2, 2, -2, -3, 16},  // one kept block serves three smaller ones in turn
      {4, 4, -1, -2, 3, 6, 5},       // a miss while a smaller block is kept
      {1, 2, 3, -3, -2, -1, 3, 2, 1, 6},
  };
  for (const auto& sequence : sequences) {
    SCOPED_TRACE(::testing::PrintToString(sequence));
    const auto run = [&] {
      std::vector<ZeroedReals> blocks(sequence.size());
      for (std::size_t i = 0; i < sequence.size(); ++i) {
        if (sequence[i] > 0) {
          ASSERT_TRUE(acquire(blocks[i], std::size_t(sequence[i]) * kMapped));
          std::fill_n(blocks[i].data(), blocks[i].size(), -0.0);
        } else {
          blocks[std::size_t(-sequence[i] - 1)] = ZeroedReals{};
        }
      }
    };
    const std::size_t before = heap_peak::live_bytes();
    const std::size_t plain = heap_peak::growth_of(run);
    const std::size_t kept = heap_peak::growth_of([&] {
      const work::StorageReuse scope;
      run();
    });
    EXPECT_LE(kept, plain);
    EXPECT_EQ(heap_peak::live_bytes(), before);
  }
}

}  // namespace
