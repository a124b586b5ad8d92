// Matrices kept with what is known of them: a product's result learns its zeros and whether it is
// finite, only what its readers read is formed, and a matrix's knowledge changes no value a product
// forms from it, for finite and non-finite data alike.
#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "accumulate.h"
#include "dgemm_dv_dv.h"
#include "matrix_utilities.h"
#include "operand.h"
#include "quad_ops.h"
#include "quad_testing.h"
#include "reference_algebra.h"
#include "work_storage.h"

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Every member of the count elements of got and want agree as same_value says.
bool same_members(const dv::CQuad& got, const dv::CQuad& want, int count, const dv::Dirs& k) {
  auto same = [](const double* g, const double* w, dv::index n) {
    for (dv::index i = 0; i < n; ++i)
      if (!same_value(g[i], w[i])) return false;
    return true;
  };
  return same(got.v, want.v, count) && same(got.d0, want.d0, count * k.nbdirs0) &&
         same(got.d, want.d, count * k.nbdirs) && same(got.dd, want.dd, count * k.mixed());
}

// got against a naive hyper-dual evaluation: values by same_value, companions by agrees.
void expect_reference(const TestQuad& got, const std::function<std::vector<HD>(int q, int p)>& reference,
                      const std::string& what) {
  const std::vector<HD> values = reference(-1, -1);
  std::vector<double> want(values.size());
  for (std::size_t e = 0; e < values.size(); ++e) want[e] = values[e].v;
  expect_values(got.v, want, what);
  expect_companions_agree(got, reference, what);
}

// A rows × cols matrix of this test's own, zero-filled.
dv::Matrix matrix(int rows, int cols, const dv::Dirs& k, dv::Matrix::Zeros zeros = dv::Matrix::Zeros::untracked) {
  dv::Matrix m;
  EXPECT_TRUE(m.acquire(rows, cols, k, zeros));
  return m;
}

// The products that form a result operand: c := a·b, d − a·b (d held with what is known of it, or
// not), a·b + 0·c, −½·a·b + d (d known finite, or not).
using Product = std::function<void(const dv::Operand& d, const dv::Operand& a, const dv::Operand& b,
                                   const dv::Result& c, const dv::Dirs& k)>;
struct NamedProduct {
  const char* name;
  Product run;
};
const std::vector<NamedProduct>& products() {
  static const std::vector<NamedProduct> all = {
      {"matmul", [](auto&, auto& a, auto& b, auto& c, auto& k) { dv::matmul(a, b, c, k); }},
      {"matmul_subtract", [](auto& d, auto& a, auto& b, auto& c, auto& k) { dv::matmul_subtract(d, a, b, c, k); }},
      {"matmul_subtract of a held D",
       [](auto& d, auto& a, auto& b, auto& c, auto& k) {
         dv::Matrix held;  // a contiguous copy of D, its zeros and finiteness found
         EXPECT_TRUE(held.acquire(d.rows, d.cols, k, dv::Matrix::Zeros::tracked));
         for (int j = 0; j < d.cols; ++j)
           for (int i = 0; i < d.rows; ++i)
             dv::copy(held.quad().at(i + dv::index(d.rows) * j, k), d.x.at(i + dv::index(d.ld) * j, k), k);
         held.find_known(k);
         dv::matmul_subtract(held, a, b, c, k);
       }},
      {"scaled_product",
       [](auto&, auto& a, auto& b, auto& c, auto& k) { dv::scaled_product("N", "N", 1.0, a, b, 0.0, c, k); }},
      {"scaled_product from C0",
       [](auto& d, auto& a, auto& b, auto& c, auto& k) { dv::scaled_product("N", "N", -0.5, a, b, 1.0, c, k, &d.x); }},
      {"scaled_product from a finite C0",
       [](auto& d, auto& a, auto& b, auto& c, auto& k) {
         dv::scaled_product("N", "N", -0.5, a, b, 1.0, c, k, &d.x, nullptr, true);
       }},
  };
  return all;
}

// A (n × kk) with row 2 zero in every member, B (kk × m) with column 1 zero, D (n × m) with row 2
// zero: every product above has a zero row 2. `spoil` puts an infinity or a NaN into A or B. A and B
// are held with what is known of them.
struct Operands {
  static constexpr int n = 6, kk = 5, m = 4;
  TestQuad a, b, d;
  dv::Matrix held_a, held_b;
  Operands(const dv::Dirs& k, unsigned seed, const std::function<void(Operands&)>& spoil = nullptr)
      : a(n * kk, k.nbdirs, k.nbdirs0), b(kk * m, k.nbdirs, k.nbdirs0), d(n * m, k.nbdirs, k.nbdirs0) {
    std::mt19937 rng(seed);
    a.randomize(rng);
    b.randomize(rng);
    d.randomize(rng);
    for (int l = 0; l < kk; ++l) a.zero_element(2 + n * l), b.zero_element(l + kk * 1);
    for (int j = 0; j < m; ++j) d.zero_element(2 + n * j);
    if (spoil) spoil(*this);
    EXPECT_TRUE(held_a.acquire_held(n, kk) && held_b.acquire_held(kk, m));
    held_a.hold(a.cquad(), k);
    held_b.hold(b.cquad(), k);
  }
  dv::Operand oa() const { return held_a; }
  dv::Operand ob() const { return held_b; }
  dv::Operand od() const { return {d.cquad(), n, m, n}; }
};

struct Data {
  const char* name;
  std::function<void(Operands&)> spoil;
  bool finite;
  bool finite_without_directions = finite;  // whether the values alone are
};
const std::vector<Data>& data() {
  static const std::vector<Data> all = {
      {"finite", nullptr, true},
      {"infinity in A", [](Operands& o) { o.a.v[0] = kInf; }, false},
      {"NaN in B", [](Operands& o) { o.b.v[Operands::kk * 2] = kNaN; }, false},
      // Finite factors whose products overflow (their zeros kept): in the values and companions, and
      // in the mixed companions alone.
      {"overflow",
       [](Operands& o) {
         for (auto* member : {&o.a.v, &o.a.dd})
           for (double& x : *member)
             if (x != 0.0) x = 1e300;
         o.b.v[1] = 1e300;
       },
       false},
      {"overflow of companions",
       [](Operands& o) {
         for (double& x : o.a.dd)
           if (x != 0.0) x = 1e300;
         o.b.v[1] = 1e300;
       },
       false, true},
  };
  return all;
}

// A result knows a zero only where the element is exactly zero in every member, knows the zero row
// that the finite operands make, and knows itself finite exactly when every element it holds is.
TEST(Operand, ResultsKnowTheirZerosAndFiniteness) {
  constexpr int n = Operands::n, m = Operands::m;
  for (auto [nbdirs, nbdirs0] : {std::pair{2, 3}, std::pair{0, 0}})
    for (const NamedProduct& product : products())
      for (const Data& data : data()) {
        const dv::Dirs k(nbdirs, nbdirs0);
        const Operands o(k, 11, data.spoil);
        dv::Matrix c = matrix(n, m, k, dv::Matrix::Zeros::tracked);
        product.run(o.od(), o.oa(), o.ob(), c, k);
        const std::string what = std::string(product.name) + ", " + data.name + ", " + std::to_string(nbdirs);
        const dv::ZeroMask& known = c.known();
        for (int e = 0; e < n * m; ++e)
          if (known.at(e)) {
            EXPECT_TRUE(dv::all_zero(c.cquad().at(e, k), k)) << what << ": element " << e;
          }
        const bool finite = nbdirs > 0 ? data.finite : data.finite_without_directions;
        if (finite) {
          for (int j = 0; j < m; ++j) EXPECT_TRUE(known.at(2 + n * j)) << what << ": column " << j;
        }
        EXPECT_EQ(known.finite, dv::all_finite(c.cquad(), n * m, k)) << what;
        EXPECT_EQ(known.finite, finite) << what;
      }
}

// Only the rows and columns a result's readers read are formed, each as in the whole product; the
// others keep what they held and are known as zeros that are not stored, which a later product reads
// as zeros.
TEST(Operand, OnlyWhatIsReadIsFormedAndTheRestReadsAsZero) {
  constexpr int n = Operands::n, kk = Operands::kk, m = Operands::m;
  for (auto [nbdirs, nbdirs0] : {std::pair{2, 3}, std::pair{0, 0}})
    for (const NamedProduct& product : products()) {
      const dv::Dirs k(nbdirs, nbdirs0);
      const Operands o(k, 23);
      dv::Matrix whole = matrix(n, m, k), part = matrix(n, m, k, dv::Matrix::Zeros::tracked);
      dv::Wanted reads;
      reads.rows = {1, 0, 1, 1, 0, 0};
      reads.cols = {0, 1, 1, 0};
      part.read_only(reads);
      const dv::Quad p = part.quad();
      TestQuad before(n * m, nbdirs, nbdirs0);
      before.fill(7.0);
      dv::copy_members(p, before.cquad(), n * m, k);
      product.run(o.od(), o.oa(), o.ob(), whole, k);
      product.run(o.od(), o.oa(), o.ob(), part, k);
      const std::string what = std::string(product.name) + ", " + std::to_string(nbdirs);
      EXPECT_TRUE(part.known().unstored) << what;
      // The same product with the unread elements stored as zeros and nothing known of them.
      TestQuad stored(n * m, nbdirs, nbdirs0);
      for (int j = 0; j < m; ++j)
        for (int i = 0; i < n; ++i) {
          const int e = i + n * j;
          const dv::CElem want = reads.at(i, j) ? whole.cquad().at(e, k) : before.cquad().at(e, k);
          const std::string where = what + ": element " + std::to_string(i) + ", " + std::to_string(j);
          EXPECT_TRUE(same_members(part.cquad().sub(e, k), {want.v, want.d0, want.d, want.dd}, 1, k)) << where;
          if (!reads.at(i, j)) {
            EXPECT_TRUE(part.known().at(e)) << where;
          } else if (part.known().at(e)) {
            EXPECT_TRUE(dv::all_zero(want, k)) << where;
          }
          if (reads.at(i, j)) dv::copy(stored.quad().at(e, k), want, k);
        }
      TestQuad x(m * kk, nbdirs, nbdirs0);
      std::mt19937 rng(5);
      x.randomize(rng);
      dv::Matrix later = matrix(n, kk, k), expected = matrix(n, kk, k);
      dv::matmul(part, {x.cquad(), m, kk, m}, later, k);
      dv::matmul({stored.cquad(), n, m, n}, {x.cquad(), m, kk, m}, expected, k);
      EXPECT_TRUE(same_members(later.cquad(), expected.cquad(), n * kk, k)) << what;
    }
}

// A matrix read in part takes, when assigned, the elements that are read, and knows their zeros;
// the rest of its storage is left as it was, and reads as zero through products.
TEST(Operand, AnAssignedMatrixTakesWhatIsRead) {
  constexpr int n = 5, m = 4;
  const dv::Dirs k(2, 3);
  TestQuad x(n * m, 2, 3), before(n * m, 2, 3);
  std::mt19937 rng(8);
  x.randomize(rng);
  x.zero_element(2 + n * 1);  // a zero among the elements read
  before.fill(7.0);
  dv::Matrix part = matrix(n, m, k, dv::Matrix::Zeros::tracked);
  dv::Wanted reads;
  reads.rows = {1, 0, 1, 1, 0};
  reads.cols = {0, 1, 1, 0};
  part.read_only(reads);
  dv::copy_members(part.quad(), before.cquad(), n * m, k);
  part.assign(x.cquad(), k, true);
  for (int j = 0; j < m; ++j)
    for (int i = 0; i < n; ++i) {
      const int e = i + n * j;
      const dv::CQuad want = reads.at(i, j) ? x.cquad() : before.cquad();
      EXPECT_TRUE(same_members(part.cquad().sub(e, k), want.sub(e, k), 1, k)) << i << ", " << j;
      EXPECT_EQ(part.known().at(e), !reads.at(i, j) || e == 2 + n * 1) << i << ", " << j;
    }
  EXPECT_TRUE(part.known().unstored);
}

// A matrix held elsewhere knows its zero elements and whether the others are finite; the products
// that read it give the naive product's values, also where an infinity or a NaN of the partner meets
// one of its zeros.
TEST(Operand, AHeldMatrixKnowsItsZerosAndChangesNoValue) {
  constexpr int n = 5, m = 3;
  for (auto [nbdirs, nbdirs0] : {std::pair{2, 3}, std::pair{0, 0}})
    for (double spoil : {1.0, kInf, kNaN})
      for (bool spoil_held : {false, true}) {
        const dv::Dirs k(nbdirs, nbdirs0);
        std::mt19937 rng(31);
        TestQuad f(n * n, nbdirs, nbdirs0), x(n * m, nbdirs, nbdirs0);
        f.randomize(rng);
        x.randomize(rng);
        for (int i = 0; i < n; ++i) f.zero_element(i + n * 3);  // column 3 of F: no state depends on state 3
        (spoil_held ? f.v[1] : x.v[3 + n * 1]) = spoil;         // the partner's spoilt element faces the zeros
        dv::Matrix held;
        ASSERT_TRUE(held.acquire_held(n, n));
        held.hold(f.cquad(), k);
        const std::string what = std::to_string(spoil) + (spoil_held ? " in F, " : " in X, ") + std::to_string(nbdirs);
        for (int e = 0; e < n * n; ++e) EXPECT_EQ(held.known().at(e), e / n == 3) << what << ": " << e;
        EXPECT_EQ(held.known().finite, !spoil_held || std::isfinite(spoil)) << what;
        TestQuad got(n * m, nbdirs, nbdirs0);
        dv::matmul(held, {x.cquad(), n, m, n}, {got.quad(), n, m, n}, k);
        expect_reference(
            got, [&](int q, int p) { return ref::matmul(f.hd_all(q, p), x.hd_all(q, p), n, n, m); }, "matmul, " + what);
        TestQuad got_t(m * n, nbdirs, nbdirs0);
        dv::scaled_product("T", "T", 1.0, {x.cquad(), n, m, n}, held, 0.0, {got_t.quad(), m, n, m}, k);
        expect_reference(
            got_t, [&](int q, int p) { return ref::matmul(x.hd_all(q, p), f.hd_all(q, p), m, n, n, true, true); },
            "scaled_product, " + what);
      }
}

// The operands' blocks inside larger arrays (their padding NaN, which no product may read): every
// product gives the contiguous result bit for bit, and writes nothing outside the result's block.
TEST(Operand, BlocksAreReadAndWrittenThroughTheirLeadingDimensions) {
  constexpr int n = Operands::n, kk = Operands::kk, m = Operands::m, pad = 3;
  // x (rows × cols) copied into an array of leading dimension rows + pad, the rest `fill`.
  auto padded = [](const TestQuad& x, int rows, int cols, double fill) {
    TestQuad out((rows + pad) * cols, x.nbdirs, x.nbdirs0);
    out.fill(fill);
    const dv::Dirs k(x.nbdirs, x.nbdirs0);
    for (int j = 0; j < cols; ++j)
      for (int i = 0; i < rows; ++i) dv::copy(out.quad().at(i + (rows + pad) * j, k), x.cquad().at(i + rows * j, k), k);
    return out;
  };
  for (auto [nbdirs, nbdirs0] : {std::pair{2, 3}, std::pair{0, 0}})
    for (const NamedProduct& product : products()) {
      const dv::Dirs k(nbdirs, nbdirs0);
      const Operands o(k, 41);
      const TestQuad a = padded(o.a, n, kk, kNaN), b = padded(o.b, kk, m, kNaN), d = padded(o.d, n, m, kNaN);
      TestQuad whole(n * m, nbdirs, nbdirs0), c = padded(whole, n, m, 7.0);
      product.run(o.od(), o.oa(), o.ob(), {whole.quad(), n, m, n}, k);
      product.run({d.cquad(), n, m, n + pad}, {a.cquad(), n, kk, n + pad}, {b.cquad(), kk, m, kk + pad},
                  {c.quad(), n, m, n + pad}, k);
      const TestQuad want = padded(whole, n, m, 7.0);
      EXPECT_TRUE(same_quads(c, want)) << product.name << ", " << nbdirs;
    }
}

// Products lent one scratch, in turn on operands of different shapes, with and without masks, and
// with results read in part: each gives the bits and the knowledge of the same product without it,
// and none acquires anything of its own (a kernel acquisition armed to fail is still pending after
// them).
TEST(Operand, ProductsLentScratchGiveTheSameBitsAndAcquireNothing) {
  constexpr int n = Operands::n, kk = Operands::kk, m = Operands::m;
  using Run = std::function<void(const dv::Operand& d, const dv::Operand& a, const dv::Operand& b, const dv::Result& c,
                                 const dv::Dirs& k, dv::ProductScratch* s)>;
  struct Lent {
    const char* name;
    int rows;  // of the result; its columns are m
    Run run;
  };
  const Lent lent[] = {
      {"matmul", n, [](auto&, auto& a, auto& b, auto& c, auto& k, auto s) { dv::matmul(a, b, c, k, s); }},
      {"matmul_subtract", n,
       [](auto& d, auto& a, auto& b, auto& c, auto& k, auto s) { dv::matmul_subtract(d, a, b, c, k, s); }},
      {"scaled_product", n,
       [](auto&, auto& a, auto& b, auto& c, auto& k, auto s) {
         dv::scaled_product("N", "N", 1.0, a, b, 0.0, c, k, nullptr, s);
       }},
      {"scaled_product from C0", n,
       [](auto& d, auto& a, auto& b, auto& c, auto& k, auto s) {
         dv::scaled_product("N", "N", -0.5, a, b, 1.0, c, k, &d.x, s);
       }},
      {"scaled_product of A transposed", kk,
       [](auto& d, auto& a, auto&, auto& c, auto& k, auto s) {
         dv::scaled_product("T", "N", -0.5, a, d, 0.75, c, k, nullptr, s);
       }},
  };
  for (auto [nbdirs, nbdirs0] : {std::pair{2, 3}, std::pair{0, 0}})
    for (const Data& data : data()) {
      const dv::Dirs k(nbdirs, nbdirs0);
      const Operands o(k, 53, data.spoil);
      dv::ProductScratch scratch;
      ASSERT_TRUE(scratch.acquire(n, k));
      for (bool held : {true, false})
        for (bool in_part : {false, true})
          for (const Lent& product : lent) {
            const std::string what = std::string(product.name) + ", " + data.name + (held ? ", held" : ", plain") +
                                     (in_part ? ", read in part, " : ", ") + std::to_string(nbdirs);
            const dv::Operand a = held ? o.oa() : dv::Operand{o.a.cquad(), n, kk, n};
            const dv::Operand b = held ? o.ob() : dv::Operand{o.b.cquad(), kk, m, kk};
            const int rows = product.rows;
            dv::Matrix want = matrix(rows, m, k, dv::Matrix::Zeros::tracked);
            dv::Matrix got = matrix(rows, m, k, dv::Matrix::Zeros::tracked);
            dv::Wanted reads;
            if (in_part) {
              reads.rows.assign(rows, 1);
              reads.rows[1] = reads.rows[3] = 0;
              reads.cols = {1, 0, 1, 1};
            }
            want.read_only(reads);
            got.read_only(reads);
            product.run(o.od(), a, b, want, k, nullptr);
            work::fail_kernel_acquisition_in(1);
            product.run(o.od(), a, b, got, k, &scratch);
            // A later product reads the result through its mask (its unread elements as zeros).
            dv::Matrix later_want = matrix(kk, m, k), later_got = matrix(kk, m, k);
            if (rows == n) dv::scaled_product("T", "N", 1.0, o.oa(), got, 0.0, later_got, k, nullptr, &scratch);
            std::vector<unsigned char> probe;
            EXPECT_FALSE(dv::kernel_scratch(probe, 1)) << what << ": a lent product acquired scratch";
            work::fail_kernel_acquisition_in(0);
            if (rows == n) dv::scaled_product("T", "N", 1.0, o.oa(), want, 0.0, later_want, k);
            EXPECT_TRUE(same_members(got.cquad(), want.cquad(), rows * m, k)) << what;
            EXPECT_EQ(got.known().zero, want.known().zero) << what;
            EXPECT_EQ(got.known().finite, want.known().finite) << what;
            EXPECT_TRUE(same_members(later_got.cquad(), later_want.cquad(), kk * m, k)) << what << ", read later";
          }
    }
}

// A mask completed from some known zeros is the mask found from nothing: its zeros (−0.0 among them)
// and its finiteness, through a leading dimension beyond the rows, with a NaN or an infinity in an
// element that is not zero; the elements marked on entry are not read (they hold NaN here).
TEST(Operand, ACompletedMaskIsTheMaskFoundFromNothing) {
  const int rows = 4, cols = 3, ld = 6;
  const dv::Dirs k(2, 3);
  for (double odd : {0.5, kNaN, kInf})
    for (int every : {1, 2, 5}) {
      SCOPED_TRACE("odd " + std::to_string(odd) + ", every " + std::to_string(every));
      TestQuad x(ld * cols, k.nbdirs, k.nbdirs0);
      std::mt19937 rng(11);
      x.randomize(rng);
      for (int e = 0; e < ld * cols; ++e)
        if (e % 3 == 0) x.zero_element(e);
      x.v[3] = -0.0;
      x.d[2 * 7 + 1] = odd;  // element (1, 1)
      dv::ZeroMask found;
      ASSERT_TRUE(dv::mark_zero_elements(x.cquad(), rows, cols, ld, k, found));
      dv::note_finiteness(x.cquad(), rows, cols, ld, k, found);
      // Some of the zeros known, as a caller would know them; those elements then are not read.
      dv::ZeroMask completed;
      completed.zero.assign(std::size_t(rows) * cols, 0);
      TestQuad unread = x;
      int seen = 0;
      for (int c = 0; c < cols; ++c)
        for (int r = 0; r < rows; ++r)
          if (found.zero[r + rows * c] && plus_zero_element(x, r + ld * c) && seen++ % every == 0) {
            completed.zero[r + rows * c] = 1;
            unread.v[r + ld * c] = kNaN;
          }
      dv::complete_zero_mask(unread.cquad(), rows, cols, ld, k, completed);
      EXPECT_EQ(completed.zero, found.zero);
      EXPECT_EQ(completed.finite, found.finite);
      EXPECT_EQ(found.finite, odd == 0.5);
      EXPECT_FALSE(completed.unstored);
    }
}

// A product that watches the floating-point status for overflows leaves it as an unwatched one
// would: what was raised before stays raised (an overflow among it), and what the product raises is
// raised after it.
TEST(Operand, ProductsLeaveTheFloatingPointStatusAsTheyFindItAndAsTheyRaiseIt) {
  constexpr int n = Operands::n, m = Operands::m;
  const dv::Dirs k(2, 3);
  for (const NamedProduct& product : products())
    for (bool overflow : {false, true}) {
      SCOPED_TRACE(std::string(product.name) + (overflow ? ", overflowing" : ""));
      Operands o(k, 21, overflow ? [](Operands& x) {
        for (double& e : x.a.dd)
          if (e != 0.0) e = 1e300;
        x.b.v[1] = 1e300;
      } : std::function<void(Operands&)>{});
      dv::Matrix c = matrix(n, m, k, dv::Matrix::Zeros::tracked);
      std::feclearexcept(FE_ALL_EXCEPT);
      std::feraiseexcept(overflow ? FE_INEXACT : FE_OVERFLOW | FE_INEXACT);
      product.run(o.od(), o.oa(), o.ob(), c, k);
      EXPECT_TRUE(std::fetestexcept(FE_INEXACT));
      EXPECT_TRUE(std::fetestexcept(FE_OVERFLOW));
      EXPECT_EQ(c.known().finite, !overflow);
      std::feclearexcept(FE_ALL_EXCEPT);
    }
}

}  // namespace
