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

// Work storage of the subspace derivatives; s stable columns, m = n − s others, N2 = s·m.
struct SubspaceWork {
  std::vector<double> t11t, t22, im, is, k1, k2, ginv, rhs, x0, x, y, e, f, g, b0, b;
  std::vector<int> ipiv;

  bool acquire_all(int n, int s, const Dirs& k) {
    const std::size_t m = std::size_t(n - s), ss = std::size_t(s), nn = std::size_t(n) * n, n2 = ss * m;
    return acquire(t11t, ss * ss) && acquire(t22, m * m) && acquire(im, m * m) && acquire(is, ss * ss) &&
           acquire(k1, n2 * n2) && acquire(k2, n2 * n2) && acquire(ginv, n2 * n2) && acquire(ipiv, n2) &&
           acquire(rhs, n2) && acquire(x0, n2 * k.nbdirs0) && acquire(x, n2 * k.nbdirs) && acquire(y, n2) &&
           acquire(e, nn) && acquire(f, nn) && acquire(g, nn) && acquire(b0, nn * k.nbdirs0) &&
           acquire(b, nn * k.nbdirs);
  }
};

class SubspaceDerivatives {
 public:
  SubspaceDerivatives(int n, int s, const double* wmat, const double* tmat, SubspaceWork& w)
      : n_(n), s_(s), m_(n - s), n2_(s * (n - s)), wmat_(wmat), tmat_(tmat), w_(w) {}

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

  // out := Wᵀ·E·W for the direction matrix E held in e (f is overwritten).
  void to_schur_basis(double* out) {
    multiply_values('N', 'N', n_, n_, n_, 1.0, w_.e.data(), n_, wmat_, n_, 0.0, w_.f.data(), n_);
    multiply_values('T', 'N', n_, n_, n_, 1.0, wmat_, n_, w_.f.data(), n_, 0.0, out, n_);
  }

  // First order along one direction with Wᵀ·dAg·W in bdir: X solves T22·X − X·T11 = −(Wᵀ·dAg·W)21,
  // and the companion W·[[0, −Xᵀ], [X, 0]] is left in e.
  void first_order(const double* bdir, double* xdir) {
    lower_left_block(bdir, w_.rhs.data());
    solve(w_.rhs.data(), xdir);
    multiply_values('N', 'N', n_, s_, m_, 1.0, w2(), n_, xdir, m_, 0.0, w_.e.data(), n_);
    multiply_values('N', 'T', n_, m_, s_, -1.0, wmat_, n_, xdir, m_, 0.0, w_.e.data() + index(n_) * s_, n_);
  }

  // Mixed second order for one direction pair, from Wᵀ·ddAg·W in bmix, the first-order X0 (with
  // Wᵀ·dAg·W in b0dir) and X (with b1dir). Y solves
  //   T22·Y − Y·T11 = X0·T12·X + X·T12·X0 + X0·A11 + X·A11_0 − A22_0·X − A22·X0 − (Wᵀ·ddAg·W)21,
  // the mixed derivative of W2ᵀ·Ag·W1 = 0, and the companion
  //   W·[[−(X0ᵀ·X + Xᵀ·X0)/2, −Yᵀ], [Y, −(X0·Xᵀ + X·X0ᵀ)/2]]
  // (orthogonal to second order) is left in e. bmix may be g: it is read before g is reused.
  void mixed_order(const double* bmix, const double* x0, const double* b0dir, const double* x, const double* b1dir) {
    double* rhs = w_.rhs.data();
    double* t = w_.f.data();
    lower_left_block(bmix, rhs);
    const double* t12 = tmat_ + index(n_) * s_;
    multiply_values('N', 'N', s_, s_, m_, 1.0, t12, n_, x, m_, 0.0, t, s_);
    multiply_values('N', 'N', m_, s_, s_, -1.0, x0, m_, t, s_, 1.0, rhs, m_);
    multiply_values('N', 'N', s_, s_, m_, 1.0, t12, n_, x0, m_, 0.0, t, s_);
    multiply_values('N', 'N', m_, s_, s_, -1.0, x, m_, t, s_, 1.0, rhs, m_);
    multiply_values('N', 'N', m_, s_, s_, -1.0, x0, m_, b1dir, n_, 1.0, rhs, m_);
    multiply_values('N', 'N', m_, s_, s_, -1.0, x, m_, b0dir, n_, 1.0, rhs, m_);
    multiply_values('N', 'N', m_, s_, m_, 1.0, lower_right(b0dir), n_, x, m_, 1.0, rhs, m_);
    multiply_values('N', 'N', m_, s_, m_, 1.0, lower_right(b1dir), n_, x0, m_, 1.0, rhs, m_);
    double* y = w_.y.data();
    solve(rhs, y);

    double* k = w_.g.data();
    multiply_values('T', 'N', s_, s_, m_, -0.5, x0, m_, x, m_, 0.0, k, n_);
    multiply_values('T', 'N', s_, s_, m_, -0.5, x, m_, x0, m_, 1.0, k, n_);
    for (int j = 0; j < s_; ++j)
      for (int i = 0; i < m_; ++i) {
        k[(s_ + i) + index(n_) * j] = y[i + index(m_) * j];
        k[j + index(n_) * (s_ + i)] = -y[i + index(m_) * j];
      }
    double* k22 = m_ > 0 ? k + s_ + index(n_) * s_ : k;
    multiply_values('N', 'T', m_, m_, s_, -0.5, x0, m_, x, m_, 0.0, k22, n_);
    multiply_values('N', 'T', m_, m_, s_, -0.5, x, m_, x0, m_, 1.0, k22, n_);
    multiply_values('N', 'N', n_, n_, n_, 1.0, wmat_, n_, k, n_, 0.0, w_.e.data(), n_);
  }

 private:
  const double* w2() const { return wmat_ + index(n_) * s_; }
  // With every root stable (m = 0) the block is empty and never read; its address would lie past the
  // end of b.
  const double* lower_right(const double* b) const { return m_ > 0 ? b + s_ + index(n_) * s_ : b; }
  // The m × s block of rows s+1..n, columns 1..s, as a contiguous array.
  void lower_left_block(const double* b, double* out) const {
    for (int j = 0; j < s_; ++j)
      for (int i = 0; i < m_; ++i) out[i + index(m_) * j] = b[(s_ + i) + index(n_) * j];
  }
  // Z := reshape(Ginv·vec(R)).
  void solve(const double* r, double* z) const {
    multiply_values('N', 'N', n2_, 1, n2_, 1.0, w_.ginv.data(), n2_, r, n2_, 0.0, z, n2_);
  }

  int n_, s_, m_, n2_;
  const double* wmat_;
  const double* tmat_;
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
  SubspaceWork work;
  if (!work.acquire_all(n, s, k)) {
    diag_empty_line();
    diag_line("***In eigensystem_analyt_2deriv(): Could not allocate memeory***");
    info = -1;
    return;
  }
  SubspaceDerivatives sub(n, s, wmat, tmat, work);
  info = sub.invert_sylvester_operator();

  const index xsize = index(s) * (n - s);
  // One direction set: Wᵀ·dAg·W kept in `projected`, X kept in `x`, the companion written to `out`.
  auto first_order_set = [&](const double* agdir, int count, dv::DirectionSlice (*slice)(int, const Dirs&),
                             double* projected, double* x, double* out) {
    for (int r = 0; r < count; ++r) {
      dv::gather_direction(agdir, slice(r, k), nn, work.e.data());
      sub.to_schur_basis(projected + nn * r);
      sub.first_order(projected + nn * r, x + xsize * r);
      dv::scatter_direction(work.e.data(), nn, out, slice(r, k));
    }
  };
  first_order_set(Agd0, k.nbdirs0, dv::first_set_slice, work.b0.data(), work.x0.data(), wmatd0);
  first_order_set(Agd, k.nbdirs, dv::second_set_slice, work.b.data(), work.x.data(), wmatd);
  for (int p = 0; p < k.nbdirs; ++p)
    for (int q = 0; q < k.nbdirs0; ++q) {
      dv::gather_direction(Agdd, dv::mixed_slice(q, p, k), nn, work.e.data());
      sub.to_schur_basis(work.g.data());
      sub.mixed_order(work.g.data(), work.x0.data() + xsize * q, work.b0.data() + nn * q, work.x.data() + xsize * p,
                      work.b.data() + nn * p);
      dv::scatter_direction(work.e.data(), nn, wmatdd, dv::mixed_slice(q, p, k));
    }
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
