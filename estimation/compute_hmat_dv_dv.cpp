/*
 * Fills the coefficient matrix H of one fixed model, along with its derivatives along two sets of
 * parameter directions and their mixed second derivatives. An HmatWriter is built over the
 * caller's arrays, clears them where needed, and then write_builtin_model passes it each nonzero
 * entry. The type of an entry's coefficient selects an overload that supplies a value, a first and
 * a second derivative, and put stores them for every direction. Clearing must come before writing,
 * since it would erase the entries. The caller can also get a mask of the elements that were never
 * written. A separate check tells whether a parameter vector can be evaluated at all.
 */
#include "compute_hmat_dv_dv.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <initializer_list>

#include "accumulate.h"
#include "quad.h"
#include "work_storage.h"

using dv::index;

namespace {

// s = a / (a + 1) with a = 1 / (p − 1). In exact arithmetic s = 1/p; the computed double can
// differ from the one nearest to 1/p in its last bit, and the model's coefficients are this one.
struct Reciprocal {
  // For p = 4: t = 3, a = 1/3 and s = (1/3)/(4/3) = 1/4. Declaration order matters, because
  // members are initialised in this order and a needs t, then s needs a.
  double t, a, s;

  explicit Reciprocal(double p) : t(p - 1), a(1 / t), s(a / (a + 1)) {}
  // Derivative along the seed component w of p (the quotient rule applied to the two steps).
  double first(double w) const { return (w / (t * (t * t)) - w * (a + 1) / (t * t)) / ((a + 1) * (a + 1)); }
  // Derivative of first(w) along the seed component u of p.
  double second(double u, double w) const {
    // A trailing u marks the derivative of that quantity along u, so each line below
    // differentiates one intermediate of first(w). Here num/b2 is first(w) itself.
    const double t2 = t * t, t3 = t * t2, b = a + 1, b2 = b * b;
    const double num = w / t3 - w * b / t2;
    const double t2u = u * t + t * u, t3u = u * t2 + t * t2u;
    const double bu = -(u / t2);
    const double numu = -(w * t3u / (t3 * t3)) - (w * bu * t2 - w * b * t2u) / (t2 * t2);
    const double b2u = bu * b + b * bu;
    // Quotient rule on num/b2. With p = 2 and u = w = 1: num = -1, b2 = 4, numu = 2, b2u = -4,
    // giving (8 - 4)/16 = 0.25, which agrees with 2/p³.
    return (numu * b2 - num * b2u) / (b2 * b2);
  }
};

// The forms in which s9 (from p9) and s10 (from p10) enter the model.
enum class Recip { s9, minus_s9, one_minus_s9, two_minus_s9, s10, minus_s10, s9_minus_s10 };
// −pt and −pt/100.
struct MinusP {
  // Parameter number, 1-based, so pval[t - 1] is read.
  int t;
};
// A type of its own, though its layout equals that of MinusP, so that overload resolution picks
// the scaled formula.
struct MinusPHundredth {
  int t;
};
MinusP minus_p(int t) { return {t}; }
MinusPHundredth minus_p_hundredth(int t) { return {t}; }

// One seed row: component t (1-based) of direction `dir` of a (ndirs, 16) seed matrix.
struct SeedRow {
  // Points at component 1 of one direction; components of the same direction lie stride apart.
  // With 16 directions, component 9 is first[128].
  const double* first;
  index stride;
  double operator()(int t) const { return first[stride * (t - 1)]; }
};

// Writes entries with all their companions into the H quadruple.
class HmatWriter {
 public:
  // Negative dimensions become 0, which makes put skip every entry. Parameters 9 and 10 are read
  // here whatever the dimensions, and their reciprocals are computed once for all entries. A
  // non-null unwritten must have room for neq × ncols flags.
  HmatWriter(const dv::Quad& h, int neq, int ncols, const double* pval, const double* pvald0, const double* pvald,
             const dv::Dirs& k, sparing::Target target, unsigned char* unwritten)
      : h_(h),
        zeros_(target == sparing::Target::zeros),
        unwritten_(unwritten),
        neq_(std::max(neq, 0)),
        ncols_(std::max(ncols, 0)),
        pval_(pval),
        pvald0_(pvald0),
        pvald_(pvald),
        k_(k),
        r9_(pval[8]),
        r10_(pval[9]) {}

  // Every member := +0.0, unless it holds +0.0 throughout already (Target::zeros). Almost all of H
  // stays zero, so only what holds anything else is stored: the pages that are +0.0 already are
  // read, not written.
  void zero_all() const {
    // Relies on the caller's promise that all four arrays hold +0.0. If that were untrue, old
    // values would survive, because store leaves out +0.0 in this mode too.
    if (zeros_) return;
    const index elems = index(neq_) * ncols_;
    work::clear_sparingly(h_.dd, elems * k_.mixed());
    work::clear_sparingly(h_.d, elems * k_.nbdirs);
    work::clear_sparingly(h_.d0, elems * k_.nbdirs0);
    work::clear_sparingly(h_.v, elems);
  }

  // clang-format off
  void operator()(int row, int col, double c) const {
    // A constant has zero derivatives, yet they still go through put, so the element's flag is
    // cleared and its companions are set like those of other entries.
    put(row, col, c, [](SeedRow) { return 0.0; }, [](SeedRow, SeedRow) { return 0.0; });
  }
  // Linear in the parameter, hence no second derivative. A zero seed component gives -0.0 here,
  // which store does write.
  void operator()(int row, int col, MinusP f) const {
    put(row, col, -pval_[f.t - 1], [&](SeedRow w) { return -w(f.t); }, [](SeedRow, SeedRow) { return 0.0; });
  }
  void operator()(int row, int col, MinusPHundredth f) const {
    put(row, col, -pval_[f.t - 1] / 100, [&](SeedRow w) { return -(w(f.t) / 100.0); },
        [](SeedRow, SeedRow) { return 0.0; });
  }
  // The only overload with nonzero second derivatives, since s9 and s10 are not linear in their
  // parameters.
  void operator()(int row, int col, Recip f) const {
    put(row, col, value(f), [&](SeedRow w) { return first(f, w); },
        [&](SeedRow u, SeedRow w) { return second(f, u, w); });
  }
  // clang-format on

 private:
  double value(Recip f) const {
    switch (f) {
      case Recip::s9: return r9_.s;
      case Recip::minus_s9: return -r9_.s;
      case Recip::one_minus_s9: return 1 - r9_.s;
      case Recip::two_minus_s9: return 2 - r9_.s;
      case Recip::s10: return r10_.s;
      case Recip::minus_s10: return -r10_.s;
      // The difference is a form of its own because put assigns rather than adds: two writes to
      // the same element would keep only the last.
      case Recip::s9_minus_s10: return r9_.s - r10_.s;
    }
    // Reached only if f is none of the enumerators, all of which are handled above.
    return 0.0;
  }
  double first(Recip f, SeedRow w) const {
    switch (f) {
      case Recip::s9: return r9_.first(w(9));
      // The constants 0, 1 and 2 vanish on differentiation, so these three forms share one
      // derivative; second groups them likewise.
      case Recip::minus_s9:
      case Recip::one_minus_s9:
      case Recip::two_minus_s9: return -r9_.first(w(9));
      case Recip::s10: return r10_.first(w(10));
      case Recip::minus_s10: return -r10_.first(w(10));
      case Recip::s9_minus_s10: return r9_.first(w(9)) - r10_.first(w(10));
    }
    return 0.0;
  }
  double second(Recip f, SeedRow u, SeedRow w) const {
    switch (f) {
      case Recip::s9: return r9_.second(u(9), w(9));
      case Recip::minus_s9:
      case Recip::one_minus_s9:
      case Recip::two_minus_s9: return -r9_.second(u(9), w(9));
      case Recip::s10: return r10_.second(u(10), w(10));
      case Recip::minus_s10: return -r10_.second(u(10), w(10));
      case Recip::s9_minus_s10: return r9_.second(u(9), w(9)) - r10_.second(u(10), w(10));
    }
    return 0.0;
  }

  // Directions of the first set come from pvald0 with stride nbdirs0, those of the second from
  // pvald with stride nbdirs. Mixing them up would go unnoticed when both sets have the same size
  // and seeds.
  SeedRow first_set(int q) const { return {pvald0_ + q, k_.nbdirs0}; }
  SeedRow second_set(int p) const { return {pvald_ + p, k_.nbdirs}; }

  // Value, then every companion; entries outside the array dimensions are skipped.
  template <class First, class Second>
  void put(int row, int col, double value, First first, Second second) const {
    // Tests upper bounds only; row and col must be at least 1.
    if (row > neq_ || col > ncols_) return;
    // Column-major and 0-based: with neq = 96, row 3 and column 97 give 2 + 96 · 96 = 9218.
    const index e = (row - 1) + index(neq_) * (col - 1);
    // Cleared for any entry written, even if its value happens to be zero, so a flag still at 1
    // means value and companions are all zero.
    if (unwritten_) unwritten_[e] = 0;
    const int n0 = k_.nbdirs0, n1 = k_.nbdirs;
    for (int p = 0; p < n1; ++p) {
      // Within an element's mixed block the first set runs fastest: with n0 = 16, q = 3 and p = 2
      // land at offset 35. With no directions in a set, the loops over it do nothing and only the
      // rest is stored.
      double* dd = h_.dd + k_.dd(e) + index(n0) * p;
      for (int q = 0; q < n0; ++q) store(dd[q], second(first_set(q), second_set(p)));
    }
    for (int p = 0; p < n1; ++p) store(h_.d[k_.d(e) + p], first(second_set(p)));
    for (int q = 0; q < n0; ++q) store(h_.d0[k_.d0(e) + q], first(first_set(q)));
    store(h_.v[e], value);
  }
  // to := x; into storage that holds +0.0, a +0.0 is not stored (the page it lies on stays untouched
  // when nothing else is stored there).
  void store(double& to, double x) const {
    // Compares bits, not values: -0.0 == 0 holds, so a plain comparison would drop a -0.0 and
    // change the stored bit pattern.
    if (!zeros_ || std::bit_cast<std::uint64_t>(x) != 0) to = x;
  }

  // Pointers into the caller's arrays, which must outlive the writer; this is why const methods
  // can fill H.
  dv::Quad h_;
  bool zeros_;                // H holds +0.0 in every member
  unsigned char* unwritten_;  // per element of H, 1 until an entry is written into it (null: not kept)
  int neq_, ncols_;
  const double *pval_, *pvald0_, *pvald_;
  dv::Dirs k_;
  Reciprocal r9_, r10_;
};

// The 333 nonzero entries of H, row by row (columns 1-based over the three blocks), each written once.
// clang-format off
void write_builtin_model(const HmatWriter& h) {
  using enum Recip;
  // Column numbers are fixed for blocks of 96 columns, so they fall in the intended block only
  // when neq is 96. Rows reach 96 and columns 271.
  h(1, 97, -1); h(1, 101, -1.5); h(1, 114, -1); h(1, 134, 1.5);
  h(2, 98, 1); h(2, 126, 1);
  h(3, 97, 1); h(3, 98, 1); h(3, 107, 1); h(3, 193, -1); h(3, 194, -0.9652499999999999);
      h(3, 203, -0.9652499999999999); h(3, 207, -0.03475);
  h(4, 4, -39); h(4, 99, -1); h(4, 100, 40); h(4, 126, -1);
  h(5, 101, 1); h(5, 102, -0.9752066115702479); h(5, 105, -0.0247933884297521); h(5, 131, 0.0247933884297521);
  h(6, 102, 1); h(6, 103, -0.9322033898305084); h(6, 104, -0.0677966101694915);
  // The first three coefficients cancel: with parameters 9 and 10 equal to 4 and 5 they are -0.25,
  // 0.05 and 0.2.
  h(7, 101, minus_s9); h(7, 102, s9_minus_s10); h(7, 103, s10); h(7, 114, -1);
  h(8, 101, minus_s9); h(8, 102, s9_minus_s10); h(8, 104, s10); h(8, 114, -1); h(8, 179, 1);
  h(9, 101, minus_s9); h(9, 105, s9); h(9, 114, -1); h(9, 131, one_minus_s9); h(9, 177, 1);
  h(10, 99, 1); h(10, 106, -0.6000000000000001); h(10, 108, -0.4);
  h(11, 99, minus_s10); h(11, 106, s10); h(11, 107, -1);
  h(12, 99, minus_s10); h(12, 107, -1); h(12, 108, s10); h(12, 189, 1);
  h(13, 4, -0.289492866812455); h(13, 109, 1); h(13, 115, -0.710507133187545); h(13, 124, -0.710507133187545);
  h(14, 109, -0.97); h(14, 110, 1); h(14, 113, -0.03);
  h(15, 4, 2); h(15, 111, 1); h(15, 112, -1); h(15, 115, -2); h(15, 124, -1);
  h(16, 109, two_minus_s9); h(16, 110, s9); h(16, 112, -1); h(16, 115, -2); h(16, 124, -1);
  h(17, 110, minus_s9); h(17, 113, s9); h(17, 177, 1);
  h(18, 97, 1); h(18, 112, 1); h(18, 115, -4.999999999999999);
  h(19, 103, -0.5499999999999999); h(19, 106, -0.12); h(19, 110, 1); h(19, 120, -0.18); h(19, 190, -0.15);
  h(20, 105, -0.015); h(20, 113, -0.03); h(20, 116, 0.045);
  h(21, 97, -1); h(21, 114, -1); h(21, 117, 1); h(21, 193, 1); h(21, 210, 1);
  h(22, 104, -0.3333333333333333); h(22, 108, -0.6666666666666666); h(22, 118, 1); h(22, 179, -0.3333333333333333);
      h(22, 189, -0.6666666666666666);
  h(23, 116, 0.045); h(23, 118, 0.12); h(23, 119, 1); h(23, 128, -0.015); h(23, 177, 0.03); h(23, 190, -0.15);
  h(24, 110, -1); h(24, 120, 1);
  h(25, 110, -1); h(25, 113, 0.03); h(25, 121, 0.9849999999999999); h(25, 128, -0.015);
  h(26, 25, 1); h(26, 121, -1); h(26, 122, 1);
  h(27, 28, -1); h(27, 123, 1);
  h(28, 28, -1); h(28, 29, minus_p(1)); h(28, 124, 1);
  h(29, 125, 1);
  h(30, 30, minus_p(16)); h(30, 31, minus_p(14)); h(30, 126, 1);
  h(31, 127, 1);
  h(32, 32, 1); h(32, 128, -1); h(32, 129, 1);
  h(33, 33, minus_p(7)); h(33, 34, minus_p(3)); h(33, 129, 1);
  h(34, 130, 1);
  h(35, 35, 1); h(35, 131, -1); h(35, 132, 1);
  h(36, 36, minus_p(8)); h(36, 37, minus_p(5)); h(36, 132, 1);
  h(37, 133, 1);
  h(38, 38, minus_p(13)); h(38, 39, minus_p_hundredth(11)); h(38, 134, 1);
  h(39, 135, 1);
  // Rows 40 to 78 parallel rows 1 to 39, with columns such as 97 and 193 moved by 39 to 136 and
  // 232. Columns 176 to 192 do not follow that shift: 179 in row 8 answers to 180 in row 47.
  // Parameters 7, 8, 13 and 16 serve both groups, while 1, 3, 5, 11 and 14 give way to 2, 4, 6, 12
  // and 15.
  h(40, 136, -1); h(40, 140, -1.5); h(40, 153, -1); h(40, 173, 1.5);
  h(41, 137, 1); h(41, 165, 1);
  h(42, 136, 1); h(42, 137, 1); h(42, 146, 1); h(42, 232, -1); h(42, 233, -0.9652499999999999);
      h(42, 242, -0.9652499999999999); h(42, 246, -0.03475);
  h(43, 43, -39); h(43, 138, -1); h(43, 139, 40); h(43, 165, -1);
  h(44, 140, 1); h(44, 141, -0.9769230769230769); h(44, 144, -0.0230769230769231); h(44, 170, 0.0230769230769231);
  h(45, 141, 1); h(45, 142, -0.9606299212598425); h(45, 143, -0.0393700787401575);
  h(46, 140, minus_s9); h(46, 141, s9_minus_s10); h(46, 142, s10); h(46, 153, -1);
  h(47, 140, minus_s9); h(47, 141, s9_minus_s10); h(47, 143, s10); h(47, 153, -1); h(47, 180, 1);
  h(48, 140, minus_s9); h(48, 144, s9); h(48, 153, -1); h(48, 170, one_minus_s9); h(48, 176, 1);
  h(49, 138, 1); h(49, 145, -0.75); h(49, 147, -0.25);
  h(50, 138, minus_s10); h(50, 145, s10); h(50, 146, -1);
  h(51, 138, minus_s10); h(51, 146, -1); h(51, 147, s10); h(51, 191, 1);
  h(52, 43, -0.289492866812455); h(52, 148, 1); h(52, 154, -0.710507133187545); h(52, 163, -0.710507133187545);
  h(53, 148, -0.97); h(53, 149, 1); h(53, 152, -0.03);
  h(54, 43, 2); h(54, 150, 1); h(54, 151, -1); h(54, 154, -2); h(54, 163, -1);
  h(55, 148, two_minus_s9); h(55, 149, s9); h(55, 151, -1); h(55, 154, -2); h(55, 163, -1);
  h(56, 149, minus_s9); h(56, 152, s9); h(56, 176, 1);
  h(57, 136, 1); h(57, 151, 1); h(57, 154, -4.999999999999999);
  h(58, 142, -0.6100000000000002); h(58, 145, -0.15); h(58, 149, 1); h(58, 159, -0.18); h(58, 192, -0.06);
  h(59, 144, -0.015); h(59, 152, -0.03); h(59, 155, 0.045);
  h(60, 136, -1); h(60, 153, -1); h(60, 156, 1); h(60, 232, 1); h(60, 249, 1);
  h(61, 143, -0.3333333333333333); h(61, 147, -0.6666666666666666); h(61, 157, 1); h(61, 180, -0.3333333333333333);
      h(61, 191, -0.6666666666666666);
  h(62, 155, 0.045); h(62, 157, 0.075); h(62, 158, 1); h(62, 167, -0.06); h(62, 176, -0.015); h(62, 192, -0.06);
  h(63, 149, -1); h(63, 159, 1);
  h(64, 149, -1); h(64, 152, 0.03); h(64, 160, 1.03); h(64, 167, -0.06);
  h(65, 64, 1); h(65, 160, -1); h(65, 161, 1);
  h(66, 67, -1); h(66, 162, 1);
  h(67, 67, -1); h(67, 68, minus_p(2)); h(67, 163, 1);
  h(68, 164, 1);
  h(69, 69, minus_p(16)); h(69, 70, minus_p(15)); h(69, 165, 1);
  h(70, 166, 1);
  h(71, 71, 1); h(71, 167, -1); h(71, 168, 1);
  h(72, 72, minus_p(7)); h(72, 73, minus_p(4)); h(72, 168, 1);
  h(73, 169, 1);
  h(74, 74, 1); h(74, 170, -1); h(74, 171, 1);
  h(75, 75, minus_p(8)); h(75, 76, minus_p(6)); h(75, 171, 1);
  h(76, 172, 1);
  h(77, 77, minus_p(13)); h(77, 78, minus_p_hundredth(12)); h(77, 173, 1);
  h(78, 174, 1);
  // From here to row 96 all coefficients are constants, so these rows have no nonzero derivatives.
  h(79, 114, -1); h(79, 117, -1); h(79, 153, 1); h(79, 156, 1); h(79, 175, -1); h(79, 210, 1); h(79, 249, -1);
      h(79, 271, 1);
  h(80, 116, -0.3333333333333334); h(80, 128, 0.1111111111111112); h(80, 155, -0.6666666666666666);
      h(80, 167, 0.8888888888888888);
  h(81, 114, -1); h(81, 153, 1); h(81, 175, -1); h(81, 176, -1); h(81, 177, 1);
  h(82, 82, -1); h(82, 119, -1); h(82, 178, 0.99);
  h(83, 114, -1); h(83, 153, 1); h(83, 175, -1); h(83, 179, 1);
  h(84, 114, 1); h(84, 153, -1); h(84, 175, 1); h(84, 180, 1);
  h(85, 177, 0.0152284263959391); h(85, 181, 1);
  h(86, 118, -0.12); h(86, 121, 0.12); h(86, 181, 0.12); h(86, 182, 1);
  h(87, 121, 0.15); h(87, 181, 0.15); h(87, 183, 1); h(87, 190, -0.15);
  h(88, 121, 0.015); h(88, 128, -0.015); h(88, 177, -0.015); h(88, 181, 0.015); h(88, 184, 1);
  h(89, 116, -0.045); h(89, 121, 0.045); h(89, 177, -0.045); h(89, 181, 0.045); h(89, 185, 1);
  h(90, 177, -1); h(90, 181, 1); h(90, 186, 1);
  h(91, 121, 0.12); h(91, 167, -0.12); h(91, 177, -0.12); h(91, 181, 0.12); h(91, 187, 1);
  h(92, 20, 1); h(92, 116, -1); h(92, 188, 1);
  h(93, 179, -1); h(93, 189, 1);
  h(94, 143, -0.3333333333333333); h(94, 147, -0.6666666666666666); h(94, 190, 1);
  h(95, 180, -1); h(95, 191, 1);
  h(96, 104, -0.3333333333333333); h(96, 108, -0.6666666666666666); h(96, 192, 1);
}
// clang-format on

}  // namespace

// Assumes nothing about the arrays' contents, so they are cleared first, and keeps no mask.
void COMPUTE_HMAT_DV_DV(double* hmat, double* hmatd0, double* hmatd, double* hmatdd, int neq, int ncols,
                        const double* pval, const double* pvald0, const double* pvald, int np, int nbdirs,
                        int nbdirs0) {
  COMPUTE_HMAT_DV_DV(hmat, hmatd0, hmatd, hmatdd, neq, ncols, pval, pvald0, pvald, np, nbdirs, nbdirs0,
                     sparing::Target::any, nullptr);
}

// The orders differ: the arrays and seeds of the first set (d0) come before those of the second,
// but nbdirs comes before nbdirs0. Parameter values are not checked here.
void COMPUTE_HMAT_DV_DV(double* hmat, double* hmatd0, double* hmatd, double* hmatdd, int neq, int ncols,
                        const double* pval, const double* pvald0, const double* pvald, int /*np*/, int nbdirs,
                        int nbdirs0, sparing::Target hmat_target, dv::ZeroMask* known) {
  unsigned char* unwritten = nullptr;
  if (known) {
    *known = dv::ZeroMask{};
    // If the scratch cannot be had, unwritten stays null and H is still written in full, only
    // without a mask.
    if (dv::kernel_scratch(known->zero, std::size_t(std::max(neq, 0)) * std::max(ncols, 0))) {
      // Start with every element marked as zero; put then clears the marks of those it writes.
      std::fill(known->zero.begin(), known->zero.end(), (unsigned char)1);
      unwritten = known->zero.data();
    }
  }
  const HmatWriter writer({hmat, hmatd0, hmatd, hmatdd}, neq, ncols, pval, pvald0, pvald, dv::Dirs(nbdirs, nbdirs0),
                          hmat_target, unwritten);
  writer.zero_all();
  write_builtin_model(writer);
}

// Accepts a vector only if all 16 parameters are finite and the reciprocals of parameters 9 and 10
// can be formed.
bool hmat_parameters_admissible(const double* pval) {
  for (int t = 0; t < 16; ++t)
    if (!std::isfinite(pval[t])) return false;
  for (double p : {pval[8], pval[9]}) {
    const Reciprocal r(p);
    // A parameter of 1 gives t = 0, and 0 gives a = -1 and so a + 1 = 0. Testing the computed
    // steps rather than p also catches rounding: 1e-20 - 1 is exactly -1 in double, so 1e-20 is
    // rejected like 0.
    if (r.t == 0 || r.a + 1 == 0 || !std::isfinite(r.s)) return false;
  }
  return true;
}
