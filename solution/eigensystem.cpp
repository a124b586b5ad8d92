#include "eigensystem.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "diagnostics.h"
#include "matrix_utilities.h"
#include "quad.h"
#include "quad_ops.h"
#include "stage_clock.h"
#include "work_storage.h"

using dv::Dirs;
using dv::index;

namespace {

// The bound of the stable roots: the double nearest to 1.0000001.
constexpr double kStableBound = 1.0000001;

using dv::multiply_values;

// The arrays of one direction set: X of each direction (N2 × count), and kept for the pairs, per
// direction, the companion and the transposes of X (s × m), T12·X and A11 (s × s each) and A22
// (m × m).
struct SetStorage {
  std::vector<double> x, xt, t12xt, a11t, a22t, c;

  bool acquire_all(std::size_t n, std::size_t s, std::size_t count, bool pairs) {
    const std::size_t m = n - s, n2 = s * m, kept = pairs ? count : 0;
    return acquire(x, n2 * count) && acquire(xt, n2 * kept) && acquire(t12xt, s * s * kept) &&
           acquire(a11t, s * s * kept) && acquire(a22t, m * m * kept) && acquire(c, n * n * kept);
  }
};

// Work storage of the subspace derivatives; s stable columns, m = n − s others, N2 = s·m, P pairs.
// Of each direction's Wᵀ·dAg·W only the blocks read are formed: the lower left one (m × s) gives X,
// and when pairs follow, the upper left and lower right ones enter their equations.
struct SubspaceWork {
  // The Sylvester operator and its inverse.
  std::vector<double> t11t, t22, im, is, k1, k2, ginv;
  std::vector<int> ipiv;
  SetStorage set0, set1;
  // The right-hand sides of a set, or those of every pair transposed and then their Y (N2 columns);
  // one direction matrix E (or one companion; with pairs, the companions of the pairs of one
  // second-set direction) and E·W (its first s columns alone without pairs); for every pair at once
  // W2ᵀ·ddAg (P·m × n) and W2ᵀ·ddAg·W1, then the right-hand sides (P·N2).
  std::vector<double> rhs, e, ew, tp, proj;

  bool acquire_all(int n, int s, const Dirs& k) {
    const std::size_t m = std::size_t(n - s), ss = std::size_t(s), nn = std::size_t(n) * n, n2 = ss * m;
    const std::size_t pairs = k.mixed();
    const std::size_t rhs_columns = std::max({std::size_t(k.nbdirs0), std::size_t(k.nbdirs), pairs});
    return acquire(t11t, ss * ss) && acquire(t22, m * m) && acquire(im, m * m) && acquire(is, ss * ss) &&
           acquire(k1, n2 * n2) && acquire(k2, n2 * n2) && acquire(ginv, n2 * n2) && acquire(ipiv, n2) &&
           set0.acquire_all(n, ss, k.nbdirs0, pairs > 0) && set1.acquire_all(n, ss, k.nbdirs, pairs > 0) &&
           acquire(rhs, n2 * rhs_columns) && acquire(e, nn * (pairs > 0 ? k.nbdirs0 : 1)) &&
           acquire(ew, n * (pairs > 0 ? n : ss)) && acquire(tp, pairs * m * n) && acquire(proj, pairs * n2);
  }
};

// One direction set: the companion of Ag it reads and that of wmat it writes, and its arrays.
struct DirectionSet {
  DirectionSet(const double* companion_, int count_, dv::DirectionSlice (*slice_)(int, const Dirs&), SetStorage& w,
               double* out_)
      : companion(companion_),
        count(count_),
        slice(slice_),
        x(w.x.data()),
        xt(w.xt.data()),
        t12xt(w.t12xt.data()),
        a11t(w.a11t.data()),
        a22t(w.a22t.data()),
        c(w.c.data()),
        out(out_) {}
  const double* companion;
  int count;
  dv::DirectionSlice (*slice)(int, const Dirs&);
  double *x, *xt, *t12xt, *a11t, *a22t, *c;
  double* out;
};

class SubspaceDerivatives {
 public:
  SubspaceDerivatives(int n, int s, const double* wmat, const double* tmat, const Dirs& k, SubspaceWork& w)
      : n_(n), s_(s), m_(n - s), n2_(s * (n - s)), pairs_(k.mixed()), wmat_(wmat), tmat_(tmat), k_(k), w_(w) {}

  // Ginv, the inverse of G = kron(T11ᵀ, I_m) − kron(I_s, T22): G·vec(Z) = vec(Z·T11 − T22·Z).
  // Returns the status of the solve; a singular G leaves the identity in place of Ginv.
  int invert_sylvester_operator() {
    for (int j = 0; j < s_; ++j)
      for (int i = 0; i < s_; ++i) w_.t11t[j + index(s_) * i] = tmat_[i + index(n_) * j];
    for (int j = 0; j < m_; ++j)
      for (int i = 0; i < m_; ++i) w_.t22[i + index(m_) * j] = tmat_[(s_ + i) + index(n_) * (s_ + j)];
    EYE(w_.im.data(), m_);
    EYE(w_.is.data(), s_);
    EYE(w_.ginv.data(), n2_);
    KRON(w_.t11t.data(), s_, s_, w_.im.data(), m_, m_, w_.k1.data());
    KRON(w_.is.data(), s_, s_, w_.t22.data(), m_, m_, w_.k2.data());
    for (std::size_t i = 0; i < w_.k1.size(); ++i) w_.k1[i] -= w_.k2[i];
    const int ld = std::max(1, n2_);
    int info = 0;
    dgesv_(&n2_, &n2_, w_.k1.data(), &ld, w_.ipiv.data(), w_.ginv.data(), &ld, &info);
    return info;
  }

  // First order along every direction of a set: X solves T22·X − X·T11 = −A21, A = Wᵀ·dAg·W, and
  // the companion is W·[[0, −Xᵀ], [X, 0]] = [W2·X, −W1·Xᵀ]. With pairs to follow, the companion,
  // Xᵀ, (T12·X)ᵀ, A11ᵀ and A22ᵀ are kept.
  void first_order(const DirectionSet& set) {
    const bool keep = pairs_ > 0;
    double* ew = w_.ew.data();
    for (int r = 0; r < set.count; ++r) {
      dv::gather_direction(set.companion, set.slice(r, k_), index(n_) * n_, w_.e.data());
      // E·W1, and E·W2 with pairs: the columns of E·W read.
      multiply_values('N', 'N', n_, keep ? n_ : s_, n_, 1.0, w_.e.data(), n_, wmat_, n_, 0.0, ew, n_);
      multiply_values('T', 'N', m_, s_, n_, 1.0, w2(), n_, ew, n_, 0.0, w_.rhs.data() + index(n2_) * r, m_);
      if (!keep) continue;
      multiply_values('T', 'N', s_, s_, n_, 1.0, ew, n_, wmat_, n_, 0.0, set.a11t + index(s_) * s_ * r, s_);
      multiply_values('T', 'N', m_, m_, n_, 1.0, ew + index(n_) * s_, n_, w2(), n_, 0.0, set.a22t + index(m_) * m_ * r,
                      m_);
    }
    solve(w_.rhs.data(), set.count, set.x);
    const double* t12 = tmat_ + index(n_) * s_;
    for (int r = 0; r < set.count; ++r) {
      const double* xr = set.x + index(n2_) * r;
      double* companion = keep ? set.c + index(n_) * n_ * r : w_.e.data();
      if (keep) {
        multiply_values('T', 'T', s_, s_, m_, 1.0, xr, m_, t12, n_, 0.0, set.t12xt + index(s_) * s_ * r, s_);
        transpose(xr, m_, s_, set.xt + index(n2_) * r);
      }
      multiply_values('N', 'N', n_, s_, m_, 1.0, w2(), n_, xr, m_, 0.0, companion, n_);
      multiply_values('N', 'T', n_, m_, s_, -1.0, wmat_, n_, xr, m_, 0.0, companion + index(n_) * s_, n_);
      dv::scatter_direction(companion, index(n_) * n_, set.out, set.slice(r, k_));
    }
  }

  // Mixed second order for every pair (q, p) of the first-set direction q (X0, A11_0, A22_0,
  // companion C0) and the second-set direction p (X, A11, A22, C). Y solves
  //   T22·Y − Y·T11 = X0·T12·X + X·T12·X0 + X0·A11 + X·A11_0 − A22_0·X − A22·X0 − (Wᵀ·ddAg·W)21,
  // the mixed derivative of W2ᵀ·Ag·W1 = 0, and the companion W·[[K11, −Yᵀ], [Y, K22]] with
  // K11 = −(X0ᵀ·X + Xᵀ·X0)/2 and K22 = −(X0·Xᵀ + X·X0ᵀ)/2 (orthogonal to second order) is
  //   [W2·Y + (C0₂·X + C₂·X0)/2, −W1·Yᵀ − (C0₁·Xᵀ + C₁·X0ᵀ)/2]
  // with C = [W2·X, −W1·Xᵀ] = [C₁, C₂].
  void mixed_order(const double* agdd, const DirectionSet& set0, const DirectionSet& set1, double* wmatdd) {
    const int nb0 = k_.nbdirs0;
    const index pm = index(pairs_) * m_;
    double* tp = w_.tp.data();
    double* rhs = w_.rhs.data();
    // (W2ᵀ·ddAg)(a, j) of pair t at tp[t + P·a + P·m·j], from the column j of every pair at once.
    for (int j = 0; j < n_; ++j)
      multiply_values('N', 'N', pairs_, m_, n_, 1.0, agdd + index(pairs_) * n_ * j, pairs_, w2(), n_, 0.0, tp + pm * j,
                      pairs_);
    multiply_values('N', 'N', int(pm), s_, n_, 1.0, tp, int(pm), wmat_, n_, 0.0, w_.proj.data(), int(pm));
    // The right-hand sides transposed (s × m each): every term below is then a product whose
    // rows are the s columns of the block, each element taking its terms in the order above.
    for (int t = 0; t < pairs_; ++t) transpose(w_.proj.data() + t, m_, s_, rhs + index(n2_) * t, pairs_);
    // The right-hand sides of the pairs of one p are adjacent, so a term whose right factor is q's
    // alone is taken for all of them at once.
    const index s2 = index(s_) * s_, m2 = index(m_) * m_;
    for (int p = 0; p < k_.nbdirs; ++p) {
      double* rhs_p = rhs + index(n2_) * nb0 * p;
      const double* xtp = set1.xt + index(n2_) * p;
      multiply_values('N', 'N', s_, m_ * nb0, s_, -1.0, set1.t12xt + s2 * p, s_, set0.xt, s_, 1.0, rhs_p, s_);
      for (int q = 0; q < nb0; ++q)
        multiply_values('N', 'N', s_, m_, s_, -1.0, set0.t12xt + s2 * q, s_, xtp, s_, 1.0, rhs_p + index(n2_) * q, s_);
      multiply_values('N', 'N', s_, m_ * nb0, s_, -1.0, set1.a11t + s2 * p, s_, set0.xt, s_, 1.0, rhs_p, s_);
      for (int q = 0; q < nb0; ++q) {
        double* r = rhs_p + index(n2_) * q;
        const double* xtq = set0.xt + index(n2_) * q;
        multiply_values('N', 'N', s_, m_, s_, -1.0, set0.a11t + s2 * q, s_, xtp, s_, 1.0, r, s_);
        multiply_values('N', 'N', s_, m_, m_, 1.0, xtp, s_, set0.a22t + m2 * q, m_, 1.0, r, s_);
        multiply_values('N', 'N', s_, m_, m_, 1.0, xtq, s_, set1.a22t + m2 * p, m_, 1.0, r, s_);
      }
    }
    for (int t = 0; t < pairs_; ++t) transpose(rhs + index(n2_) * t, s_, m_, w_.proj.data() + index(n2_) * t);
    double* y_all = rhs;
    solve(w_.proj.data(), pairs_, y_all);

    // The companions of the pairs of one p side by side, then moved into wmatdd together: there the
    // pairs of one p are adjacent, so the lines of wmatdd written stay in cache.
    const index nn = index(n_) * n_;
    for (int p = 0; p < k_.nbdirs; ++p) {
      for (int q = 0; q < nb0; ++q) {
        double* out = w_.e.data() + nn * q;
        double* out2 = out + index(n_) * s_;
        const double* y = y_all + index(n2_) * (q + index(nb0) * p);
        const double *x0 = set0.x + index(n2_) * q, *x = set1.x + index(n2_) * p;
        const double *c0 = set0.c + nn * q, *c = set1.c + nn * p;
        multiply_values('N', 'N', n_, s_, m_, 1.0, w2(), n_, y, m_, 0.0, out, n_);
        multiply_values('N', 'N', n_, s_, m_, 0.5, c0 + index(n_) * s_, n_, x, m_, 1.0, out, n_);
        multiply_values('N', 'N', n_, s_, m_, 0.5, c + index(n_) * s_, n_, x0, m_, 1.0, out, n_);
        multiply_values('N', 'T', n_, m_, s_, -1.0, wmat_, n_, y, m_, 0.0, out2, n_);
        multiply_values('N', 'T', n_, m_, s_, -0.5, c0, n_, x, m_, 1.0, out2, n_);
        multiply_values('N', 'T', n_, m_, s_, -0.5, c, n_, x0, m_, 1.0, out2, n_);
      }
      for (int q = 0; q < nb0; ++q) dv::scatter_direction(w_.e.data() + nn * q, nn, wmatdd, dv::mixed_slice(q, p, k_));
    }
  }

 private:
  // Called with m > 0 only.
  const double* w2() const { return wmat_ + index(n_) * s_; }
  // to := the transpose (cols × rows) of the rows × cols matrix `from`, whose elements lie `stride`
  // apart in column order.
  static void transpose(const double* from, int rows, int cols, double* to, index stride = 1) {
    for (int j = 0; j < cols; ++j)
      for (int i = 0; i < rows; ++i) to[j + index(cols) * i] = from[stride * (i + index(rows) * j)];
  }
  // Z := reshape(Ginv·vec(R)) for `count` adjacent right-hand sides.
  void solve(const double* r, int count, double* z) const {
    multiply_values('N', 'N', n2_, count, n2_, 1.0, w_.ginv.data(), n2_, r, n2_, 0.0, z, n2_);
  }

  int n_, s_, m_, n2_, pairs_;
  const double* wmat_;
  const double* tmat_;
  const Dirs& k_;
  SubspaceWork& w_;
};

}  // namespace

lapack_logical SELECT_STABLE_ROOT(const double* wr, const double* wi) {
  return std::sqrt(*wr * *wr + *wi * *wi) < kStableBound;
}

void eigensystem_analyt_2deriv(const double* /*Ag*/, const double* Agd0, const double* Agd, const double* Agdd, int n,
                               const double* wmat, double* wmatd0, double* wmatd, double* wmatdd, const double* tmat,
                               int sdim, int& info, int nbdirs, int nbdirs0) {
  DV_STAGE("invariant-subspace derivatives");
  const Dirs k(nbdirs, nbdirs0);
  n = std::max(n, 0);
  const int s = std::clamp(sdim, 0, n);
  const index nn = index(n) * n;
  if (s == 0 || s == n) {
    // W1 spans the same subspace whatever the direction: the basis does not move.
    dv::zero_fill(wmatd0, nn * k.nbdirs0);
    dv::zero_fill(wmatd, nn * k.nbdirs);
    dv::zero_fill(wmatdd, nn * k.mixed());
    info = 0;
    return;
  }
  SubspaceWork work;
  if (!work.acquire_all(n, s, k)) {
    diag_empty_line();
    diag_line("***In eigensystem_analyt_2deriv(): Could not allocate memeory***");
    info = -1;
    return;
  }
  SubspaceDerivatives sub(n, s, wmat, tmat, k, work);
  info = sub.invert_sylvester_operator();
  const DirectionSet set0(Agd0, k.nbdirs0, dv::first_set_slice, work.set0, wmatd0);
  const DirectionSet set1(Agd, k.nbdirs, dv::second_set_slice, work.set1, wmatd);
  sub.first_order(set0);
  sub.first_order(set1);
  if (k.mixed() > 0) sub.mixed_order(Agdd, set0, set1, wmatdd);
}

void EIGENSYSTEM_D(const double* Ag, const double* Agd0, const double* Agd, const double* Agdd, int n,
                   double /*uprbnd*/, double* wmat, double* wmatd0, double* wmatd, double* wmatdd, int& nlarge,
                   int& info, int nbdirs, int nbdirs0) {
  DV_STAGE("ordered Schur form (EIGENSYSTEM_D)");
  const Dirs k(nbdirs, nbdirs0);
  n = std::max(n, 0);
  const index nn = index(n) * n;
  const int lwork = std::max({1, n * n, 3 * n});
  const int liwork = std::max(1, n * n);
  std::vector<double> tmat, wr, wi, work;
  std::vector<int> iwork;
  std::vector<lapack_logical> bwork;
  if (!(acquire(tmat, nn) && acquire(wr, n) && acquire(wi, n) && acquire(work, lwork) && acquire(iwork, liwork) &&
        acquire(bwork, n))) {
    diag_empty_line();
    diag_line("***In EIGENSYSTEM_D(): Could not allocate memeory***");
    info = -1;
    dv::zero_fill(wmatd0, nn * k.nbdirs0);
    dv::zero_fill(wmatdd, nn * k.mixed());
    return;
  }
  info = 0;
  dv::zero_fill(wmatdd, nn * k.mixed());
  dv::zero_fill(wmatd0, nn * k.nbdirs0);
  if (n == 0) {
    nlarge = 0;
    return;
  }
  std::copy(Ag, Ag + nn, tmat.begin());
  int sdim = 0;
  double rconde = 0.0, rcondv = 0.0;
  dgeesx_("V", "S", SELECT_STABLE_ROOT, "B", &n, tmat.data(), &n, &sdim, wr.data(), wi.data(), wmat, &n, &rconde,
          &rcondv, work.data(), &lwork, iwork.data(), &liwork, bwork.data(), &info, 1, 1, 1);
  nlarge = n - sdim;
  eigensystem_analyt_2deriv(Ag, Agd0, Agd, Agdd, n, wmat, wmatd0, wmatd, wmatdd, tmat.data(), sdim, info, nbdirs,
                            nbdirs0);
}
