// Notation, for one decomposition A = U·diag(S)·Vᵀ with numerical rank r: the column-space columns
// U_r, V_r, S_r (S above the cut) and the null columns W of U. For a direction D of A,
//   X(D) = S_r⁻¹·V_rᵀ·Dᵀ·W   (r × nz),   X(i, j) = w_jᵀ·D·v_i / s_i,
//   R(D) = U_rᵀ·D·V_r·S_r⁻¹  (r × r),    R(k, i) = u_kᵀ·D·v_i / s_i.
// Both come out of F(D) = Uᵀ·D·V_r·S_r⁻¹ (n × r), whose rows are those of R at the column-space
// positions and those of Xᵀ at the null positions.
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
#include "svd_derivatives.h"

#include <algorithm>
#include <vector>

#include "diagnostics.h"
#include "quad_ops.h"
#include "sparing_storage.h"
#include "stage_clock.h"

using dv::index;

namespace {

constexpr double kRankCut = 9.999999960041972e-13;  // the single-precision 1.0E-12

using dv::multiply_values;

class SingularVectorDerivatives {
 public:
  SingularVectorDerivatives(int n, const double* u, const double* s, const double* v) : n_(n), u_(u) {
    for (int i = 0; i < n; ++i) (s[i] > kRankCut ? r_ : nz_)++;  // NaN is not above the cut
    s_ = s;
    v_ = v;
  }
  bool trivial() const { return r_ == 0 || nz_ == 0; }

  [[nodiscard]] bool acquire(int directions) {
    const std::size_t n = n_, r = r_, nz = nz_;
    return ::acquire(range_, r) && ::acquire(null_, nz) && ::acquire(vs_, n * r) && ::acquire(d_, n * n) &&
           ::acquire(dv_, n * r) && ::acquire(f_, std::size_t(directions) * n * r) && ::acquire(g_, nz * n) &&
           ::acquire(xqp_, nz * r) && ::acquire(m_, n * n) && ::acquire(um_, n * n);
  }

  void prepare() {
    int ir = 0, iz = 0;
    for (int i = 0; i < n_; ++i) (s_[i] > kRankCut ? range_[ir++] : null_[iz++]) = i;
    for (int i = 0; i < r_; ++i)
      for (int e = 0; e < n_; ++e) vs_[e + index(n_) * i] = v_[e + index(n_) * range_[i]] / s_[range_[i]];
  }

  // F(D) of the direction matrix in d_ into the slot `slot` of f_.
  void form_f(int slot) {
    multiply_values('N', 'N', n_, r_, n_, 1.0, d_.data(), n_, vs_.data(), n_, 0.0, dv_.data(), n_);
    multiply_values('T', 'N', n_, r_, n_, 1.0, u_, n_, dv_.data(), n_, 0.0, f(slot), n_);
  }

  // dU = U·K of the direction in slot `slot`, into um_.
  void first_derivative(int slot) {
    dv::zero_fill(m_.data(), index(m_.size()));
    const double* F = f(slot);
    for (int i = 0; i < r_; ++i)
      for (int j = 0; j < nz_; ++j) {
        const double x = F[null_[j] + index(n_) * i];
        m_[null_[j] + index(n_) * range_[i]] = x;
        m_[range_[i] + index(n_) * null_[j]] = -x;
      }
    multiply_values('N', 'N', n_, n_, n_, 1.0, u_, n_, m_.data(), n_, 0.0, um_.data(), n_);
  }

  // dU_qp = U·M for the first-set slot q, the second-set slot p and the mixed direction in d_.
  void second_derivative(int q, int p) {
    // X(D_qp)ᵀ = Wᵀ·D_qp·V_r·S_r⁻¹.
    for (int j = 0; j < nz_; ++j)
      for (int e = 0; e < n_; ++e) {
        double sum = 0.0;
        for (int l = 0; l < n_; ++l) sum += u_[l + index(n_) * null_[j]] * d_[l + index(n_) * e];
        g_[j + index(nz_) * e] = sum;
      }
    multiply_values('N', 'N', nz_, r_, n_, 1.0, g_.data(), nz_, vs_.data(), n_, 0.0, xqp_.data(), nz_);

    const double *Fq = f(q), *Fp = f(p);
    auto X = [&](const double* F, int i, int j) { return F[null_[j] + index(n_) * i]; };
    auto R = [&](const double* F, int k, int i) { return F[range_[k] + index(n_) * i]; };
    dv::zero_fill(m_.data(), index(m_.size()));
    for (int b = 0; b < r_; ++b)
      for (int a = 0; a < r_; ++a) {
        double sum = 0.0;
        for (int j = 0; j < nz_; ++j) sum += X(Fq, a, j) * X(Fp, b, j) + X(Fp, a, j) * X(Fq, b, j);
        m_[range_[a] + index(n_) * range_[b]] = -0.5 * sum;
      }
    for (int j = 0; j < nz_; ++j)
      for (int a = 0; a < r_; ++a) {
        double sum = -xqp_[j + index(nz_) * a];
        for (int k = 0; k < r_; ++k) sum += R(Fp, k, a) * X(Fq, k, j) + R(Fq, k, a) * X(Fp, k, j);
        m_[range_[a] + index(n_) * null_[j]] = sum;
        m_[null_[j] + index(n_) * range_[a]] = -sum;
      }
    multiply_values('N', 'N', n_, n_, n_, 1.0, u_, n_, m_.data(), n_, 0.0, um_.data(), n_);
  }

  double* direction() { return d_.data(); }
  const double* result() const { return um_.data(); }

 private:
  double* f(int slot) { return f_.data() + index(slot) * n_ * r_; }

  int n_, r_ = 0, nz_ = 0;
  const double *u_, *s_, *v_;
  std::vector<int> range_, null_;
  std::vector<double> vs_, d_, dv_, f_, g_, xqp_, m_, um_;
};

}  // namespace

void svd_vask_analytical_2deriv(const double* /*a: not read*/, const double* ad0, const double* ad, const double* add,
                                int n, const double* u, double* ud0, double* ud, double* udd, const double* s,
                                const double* v, int nbdirs, int nbdirs0) {
  DV_STAGE("singular-vector derivatives");
  const dv::Dirs k(nbdirs, nbdirs0);
  n = std::max(n, 0);
  const index elems = index(n) * n;
  // All three companions start at zero, so that they hold no stale derivative of an earlier
  // decomposition when the work storage cannot be had. They are written in full: the directions
  // below store into most of their pages, and a page written at once costs less than one read as
  // untouched zeros first.
  dv::zero_companions(ud0, ud, udd, elems, k);

  SingularVectorDerivatives sv(n, u, s, v);
  if (!sv.acquire(k.nbdirs0 + k.nbdirs)) {
    diag_line("ERROR in svd_vask_analytical_2deriv(): Could not allocate memory");
    return;
  }
  if (sv.trivial()) return;
  sv.prepare();

  // Slots 0..nbdirs0−1 hold F of the first set, nbdirs0.. those of the second.
  for (int q = 0; q < k.nbdirs0; ++q) {
    dv::gather_direction(ad0, dv::first_set_slice(q, k), elems, sv.direction());
    sv.form_f(q);
    sv.first_derivative(q);
    sparing::scatter_direction(sv.result(), elems, ud0, dv::first_set_slice(q, k));
  }
  for (int p = 0; p < k.nbdirs; ++p) {
    dv::gather_direction(ad, dv::second_set_slice(p, k), elems, sv.direction());
    sv.form_f(k.nbdirs0 + p);
    sv.first_derivative(k.nbdirs0 + p);
    sparing::scatter_direction(sv.result(), elems, ud, dv::second_set_slice(p, k));
  }
  for (int p = 0; p < k.nbdirs; ++p)
    for (int q = 0; q < k.nbdirs0; ++q) {
      dv::gather_direction(add, dv::mixed_slice(q, p, k), elems, sv.direction());
      sv.second_derivative(q, k.nbdirs0 + p);
      sparing::scatter_direction(sv.result(), elems, udd, dv::mixed_slice(q, p, k));
    }
}
