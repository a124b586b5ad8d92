// Notation, for one decomposition A = U·diag(S)·Vᵀ with numerical rank r: the column-space columns
// U_r, V_r, S_r (S above the cut) and the null columns W of U. For a direction D of A,
//   X(D) = S_r⁻¹·V_rᵀ·Dᵀ·W   (r × nz),   X(i, j) = w_jᵀ·D·v_i / s_i,
//   R(D) = U_rᵀ·D·V_r·S_r⁻¹  (r × r),    R(k, i) = u_kᵀ·D·v_i / s_i,
// and Y(D) = U_r·X(D) (n × nz).
//
// First derivatives (along a direction in which A keeps its rank, Wᵀ·D·V_null = 0):
//   dW = −U_r·X,  dU_r = W·Xᵀ,  that is dU = U·K with the skew-symmetric K = [0, −X; Xᵀ, 0] in
// (column-space, null) blocks. W(θ)ᵀ·A(θ) = 0 then holds to first order.
//
// Mixed second derivatives, dU_qp = U·M:
// - Null columns: differentiating Wᵀ·A = 0 twice gives
//     d²W = −U_r·S_r⁻¹·V_rᵀ·(D_pᵀ·dW_q + D_qᵀ·dW_p + D_qpᵀ·W),
//   the part in the column space, which is all that Wᵀ·A = 0 fixes; we add no null part, so
//   M_rz = −X(D_qp) + R_pᵀ·X_q + R_qᵀ·X_p and M_zz = 0.
// - Column-space columns (our choice; any smooth basis of the unshifted rows would do): U_r stays
//   orthonormal and orthogonal to W to second order, so it keeps spanning the column space:
//     M_rr = −½·(X_q·X_pᵀ + X_p·X_qᵀ),  M_zr = −M_rzᵀ.
// These are the derivatives of U(θ) = [polar(P(θ)·U_r), (I − P(θ))·W·(I + Wᵀ·P(θ)·W)] at θ = 0,
// P(θ) the orthogonal projector onto the column space of A(θ).
//
// K and M touch the null columns and rows alone but for the block M_rr of rank at most 2·nz, so
// U·K and U·M are formed from factors with nz columns, never as products of order n:
//   dU = [W·Xᵀ (column-space columns), −Y (null columns)],
//   dU_qp = [−½·(Y_q·X_pᵀ + Y_p·X_qᵀ) − W·M_rzᵀ (column-space columns), U_r·M_rz (null columns)],
//   M_rz = S_r⁻¹·V_rᵀ·(−D_qpᵀ·W + D_qᵀ·Y_p + D_pᵀ·Y_q),
// R entering through R_pᵀ·X_q = S_r⁻¹·V_rᵀ·D_pᵀ·Y_q. A direction's matrix is contracted with the
// n × nz factors first and with V_r·S_r⁻¹ last: each direction and each pair costs O(n²·nz)
// operations, not O(n³).
#include "svd_derivatives.h"

#include <algorithm>
#include <functional>
#include <vector>

#include "diagnostics.h"
#include "quad_ops.h"
#include "stage_clock.h"

using dv::index;

namespace {

constexpr double kRankCut = 9.999999960041972e-13;  // the single-precision 1.0E-12

using dv::multiply_values;

// The arrays below keep the direction index fastest, as the companions do: the matrices of all
// directions of a set (or all first-set directions of one pair column p) side by side, element by
// element, so that each product covers every direction at once.
class SingularVectorDerivatives {
 public:
  SingularVectorDerivatives(int n, const double* u, const double* s, const double* v, const dv::Dirs& k)
      : n_(n), u_(u), s_(s), v_(v), k_(k) {
    for (int i = 0; i < n; ++i) (s[i] > kRankCut ? r_ : nz_)++;  // NaN is not above the cut
  }
  bool trivial() const { return r_ == 0 || nz_ == 0; }

  [[nodiscard]] bool acquire() {
    const std::size_t n = n_, r = r_, nz = nz_, b0 = k_.nbdirs0, b = k_.nbdirs;
    const std::size_t pairs = k_.mixed() > 0 ? 1 : 0;  // the storage of the mixed derivatives
    return ::acquire(range_, r) && ::acquire(null_, nz) && ::acquire(ur_, n * r) && ::acquire(w_, n * nz) &&
           ::acquire(vs_, n * r) && ::acquire(x0_, b0 * nz * r) && ::acquire(y0_, b0 * n * nz) &&
           ::acquire(x_, b * nz * r) && ::acquire(y_, b * n * nz) && ::acquire(t_, std::max(b0, b) * nz * n) &&
           ::acquire(dp_, pairs * n * n) && ::acquire(xp_, pairs * nz * r) && ::acquire(yp_, pairs * n * nz) &&
           ::acquire(mp_, pairs * b0 * nz * r) && ::acquire(bp_, pairs * b0 * n * n);
  }

  // The column lists, U_r, W and V_r·S_r⁻¹.
  void prepare() {
    int ir = 0, iz = 0;
    for (int i = 0; i < n_; ++i) (s_[i] > kRankCut ? range_[ir++] : null_[iz++]) = i;
    for (int i = 0; i < r_; ++i)
      for (int e = 0; e < n_; ++e) {
        ur_[e + index(n_) * i] = u_[e + index(n_) * range_[i]];
        vs_[e + index(n_) * i] = v_[e + index(n_) * range_[i]] / s_[range_[i]];
      }
    for (int j = 0; j < nz_; ++j) std::copy_n(u_ + index(n_) * null_[j], n_, w_.data() + index(n_) * j);
  }

  // X(d, j, i) = X(D_d)(i, j) and Y(d, e, j) = Y(D_d)(e, j) of the `dirs` directions of companion
  // `ad`, and their first derivatives into `ud`; the first set into x0_, y0_, the second into x_, y_.
  void first_derivatives(const double* ad, int dirs, bool first_set, double* ud) {
    double* x = (first_set ? x0_ : x_).data();
    double* y = (first_set ? y0_ : y_).data();
    contract_columns(ad, dirs, dirs, w_.data(), 1.0, 0.0);
    times_vs(dirs, x);
    const index block = index(dirs) * n_;  // one column of every direction's matrix
    for (int i = 0; i < r_; ++i)
      multiply_values('N', 'T', dirs, n_, nz_, 1.0, x + index(dirs) * nz_ * i, dirs, w_.data(), n_, 0.0,
                      ud + block * range_[i], dirs);
    for (int j = 0; j < nz_; ++j) {
      multiply_values('N', 'T', dirs, n_, r_, 1.0, x + index(dirs) * j, dirs * nz_, ur_.data(), n_, 0.0, y + block * j,
                      dirs);
      std::transform(y + block * j, y + block * (j + 1), ud + block * null_[j], std::negate<>());
    }
  }

  // The mixed derivatives of the pairs (q, p), all q, for one second-set direction p.
  void mixed_derivatives(const double* ad0, const double* ad, const double* add, int p, double* udd) {
    const int b0 = k_.nbdirs0;
    const index nn = index(n_) * n_, pairs = k_.mixed(), block = index(b0) * n_;
    double* column = bp_.data();  // the pairs' matrices D_qp, then their dU_qp
    dv::gather_direction(ad, dv::second_set_slice(p, k_), nn, dp_.data());
    dv::gather_direction(x_.data(), {p, k_.nbdirs}, index(nz_) * r_, xp_.data());  // X_pᵀ, nz × r
    dv::gather_direction(y_.data(), {p, k_.nbdirs}, index(n_) * nz_, yp_.data());  // Y_p, n × nz
    // A product reads the D_qp faster side by side than as every pairs-th run of b0 reals.
    for (index e = 0; e < nn; ++e) std::copy_n(add + b0 * index(p) + pairs * e, b0, column + b0 * e);

    // M_rz of every pair: (−D_qpᵀ·W + D_qᵀ·Y_p + D_pᵀ·Y_q), then times V_r·S_r⁻¹.
    contract_columns(column, b0, b0, w_.data(), -1.0, 0.0);
    contract_columns(ad0, b0, b0, yp_.data(), 1.0, 1.0);
    for (int j = 0; j < nz_; ++j)
      multiply_values('N', 'N', b0, n_, n_, 1.0, y0_.data() + block * j, b0, dp_.data(), n_, 1.0,
                      t_.data() + index(b0) * j, b0 * nz_);
    times_vs(b0, mp_.data());

    // dU_qp, the column-space columns first, then the null ones.
    multiply_values('N', 'N', b0 * n_, r_, nz_, -0.5, y0_.data(), b0 * n_, xp_.data(), nz_, 0.0, column, b0 * n_);
    for (int i = 0; i < r_; ++i) {
      multiply_values('N', 'T', b0, n_, nz_, -0.5, x0_.data() + index(b0) * nz_ * i, b0, yp_.data(), n_, 1.0,
                      column + block * i, b0);
      multiply_values('N', 'T', b0, n_, nz_, -1.0, mp_.data() + index(b0) * nz_ * i, b0, w_.data(), n_, 1.0,
                      column + block * i, b0);
    }
    for (int j = 0; j < nz_; ++j)
      multiply_values('N', 'T', b0, n_, r_, 1.0, mp_.data() + index(b0) * j, b0 * nz_, ur_.data(), n_, 0.0,
                      column + block * (r_ + j), b0);
    for (int c = 0; c < n_; ++c) {
      const int to = c < r_ ? range_[c] : null_[c - r_];
      for (int e = 0; e < n_; ++e)
        std::copy_n(column + b0 * (e + index(n_) * c), b0, udd + b0 * index(p) + pairs * (e + index(n_) * to));
    }
  }

 private:
  // T(d, j, l) := alpha·Σ_e D_d(e, l)·B(e, j) + beta·T(d, j, l) into t_, for `dirs` directions whose
  // matrices lie direction fastest, element e of column l of direction d at c[d + ld·(e + n·l)];
  // B is n × nz.
  void contract_columns(const double* c, int dirs, index ld, const double* b, double alpha, double beta) {
    for (int l = 0; l < n_; ++l)
      multiply_values('N', 'N', dirs, nz_, n_, alpha, c + ld * n_ * l, int(ld), b, n_, beta,
                      t_.data() + index(dirs) * nz_ * l, dirs);
  }
  // out((d, j), i) := Σ_l T(d, j, l)·(V_r·S_r⁻¹)(l, i).
  void times_vs(int dirs, double* out) {
    multiply_values('N', 'N', dirs * nz_, r_, n_, 1.0, t_.data(), dirs * nz_, vs_.data(), n_, 0.0, out, dirs * nz_);
  }

  int n_, r_ = 0, nz_ = 0;
  const double *u_, *s_, *v_;
  dv::Dirs k_;
  std::vector<int> range_, null_;
  std::vector<double> ur_, w_, vs_, x0_, y0_, x_, y_, t_, dp_, xp_, yp_, mp_, bp_;
};

}  // namespace

void svd_vask_analytical_2deriv(const double* /*a: not read*/, const double* ad0, const double* ad, const double* add,
                                int n, const double* u, double* ud0, double* ud, double* udd, const double* s,
                                const double* v, int nbdirs, int nbdirs0) {
  DV_STAGE("singular-vector derivatives");
  const dv::Dirs k(nbdirs, nbdirs0);
  n = std::max(n, 0);
  SingularVectorDerivatives sv(n, u, s, v, k);
  // Below, every companion is written in full; when nothing is to be formed, they are set to zero,
  // so that they hold no stale derivative of an earlier decomposition.
  if (sv.trivial()) {
    dv::zero_companions(ud0, ud, udd, index(n) * n, k);
    return;
  }
  if (!sv.acquire()) {
    dv::zero_companions(ud0, ud, udd, index(n) * n, k);
    diag_line("ERROR in svd_vask_analytical_2deriv(): Could not allocate memory");
    return;
  }
  sv.prepare();
  sv.first_derivatives(ad0, k.nbdirs0, true, ud0);
  sv.first_derivatives(ad, k.nbdirs, false, ud);
  if (k.mixed() > 0)
    for (int p = 0; p < k.nbdirs; ++p) sv.mixed_derivatives(ad0, ad, add, p, udd);
}
