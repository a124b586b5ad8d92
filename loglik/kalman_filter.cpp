#include "kalman_filter.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "dgemm_dv_dv.h"
#include "diagnostics.h"
#include "lu_dv_dv.h"
#include "matrix_utilities.h"
#include "quad.h"
#include "quad_ops.h"
#include "stage_clock.h"
#include "work_storage.h"

using dv::CQuad;
using dv::Dirs;
using dv::index;
using dv::Quad;

namespace {

// ln 2π as the constant of the filter's terms, fixed by its bit pattern below.
constexpr double kLn2Pi = 1.8378770664093453;
// A period whose innovation covariance has a determinant not above this fails.
constexpr double kDetFloor = 1.0000000000000324e-300;
static_assert(std::bit_cast<std::uint64_t>(kLn2Pi) == 0x3FFD67F1C864BEB4);
static_assert(std::bit_cast<std::uint64_t>(kDetFloor) == 0x01A56E1FC2F8F41C);
static_assert(std::bit_cast<std::uint64_t>(LIKEL_FAIL) == 0x7FE1CCF385EBC8A3);

// Member-wise over `count` value elements: dst := op(a, b) for the value and every companion.
template <class Op>
void combine(const Quad& dst, const CQuad& a, const CQuad& b, index count, const Dirs& k, Op op) {
  auto run = [&](double* d, const double* x, const double* y, index n) {
    for (index i = 0; i < n; ++i) d[i] = op(x[i], y[i]);
  };
  run(dst.v, a.v, b.v, count);
  run(dst.d0, a.d0, b.d0, count * k.nbdirs0);
  run(dst.d, a.d, b.d, count * k.nbdirs);
  run(dst.dd, a.dd, b.dd, count * k.mixed());
}

// The products of the filter. Operands whose zeros are known (F, Z and Zᵀ never change within a
// call; the gain K0·Zᵀ is zero outside the observed columns) pass their masks, so the kernels
// neither search them again nor spend work on their zero elements.

// All work storage of one call, acquired in one step.
struct FilterStorage {
  dv::QuadBuffer xpred, xfilt, Ppred, Pfilt, Zt, PZ, Omega, Oinv, u, urow, qform, K0, Ku, T2, T1;
  std::vector<int> ipiv;
  std::vector<double> Zd0, Zd, Zdd;  // the zero companions with which Z enters the kernels
  dv::QuadBuffer det;                // running product of the pivots, then the determinant
  std::vector<double> dlik, ddlik;   // derivatives of the period's term
  // Known zeros of F, Z, Zᵀ, K0·Zᵀ, F·P(t|t), P(t|t) and P(t|t−1).
  dv::ZeroMask zero_fmat, zero_z, zero_zt, zero_t2, zero_t1, zero_pfilt, zero_ppred;
  // The parts of the ns × ns products that the likelihood depends on (Filter::choose_wanted_parts).
  dv::Wanted want_t2, want_pfilt, want_t1, want_ppred;

  [[nodiscard]] bool acquire(int ns, int nobs, const Dirs& k) {
    // Refuse sizes whose companion counts would not fit an index rather than wrap around.
    const std::size_t largest = std::size_t(std::max(ns, nobs));
    const std::size_t per_element = (1 + std::size_t(k.nbdirs0)) * (1 + std::size_t(k.nbdirs));
    std::size_t reals = 0;
    if (__builtin_mul_overflow(largest * largest, per_element, &reals) || reals > std::size_t(PTRDIFF_MAX) / 16)
      return false;
    const std::size_t s = std::size_t(ns), o = std::size_t(nobs), so = s * o;
    return xpred.acquire(s, k) && xfilt.acquire(s, k) && Ppred.acquire(s * s, k) && Pfilt.acquire(s * s, k) &&
           Zt.acquire(so, k) && PZ.acquire(so, k) && Omega.acquire(o * o, k) && Oinv.acquire(o * o, k) &&
           u.acquire(o, k) && urow.acquire(o, k) && qform.acquire(1, k) && K0.acquire(so, k) && Ku.acquire(s, k) &&
           T2.acquire(s * s, k) && T1.acquire(s * s, k) && ::acquire(ipiv, o) && ::acquire(Zd0, so * k.nbdirs0) &&
           ::acquire(Zd, so * k.nbdirs) && ::acquire(Zdd, so * std::size_t(k.mixed())) && det.acquire(1, k) &&
           ::acquire(dlik, k.nbdirs) && ::acquire(ddlik, std::size_t(k.mixed())) && ::acquire(zero_fmat.zero, s * s) &&
           ::acquire(zero_z.zero, so) && ::acquire(zero_zt.zero, so) && ::acquire(zero_t2.zero, s * s) &&
           ::acquire(zero_t1.zero, s * s) && ::acquire(zero_pfilt.zero, s * s) && ::acquire(zero_ppred.zero, s * s);
  }
};

// One run of the filter over the periods of a call.
class Filter {
 public:
  Filter(FilterStorage& w, CQuad fmat, int ns, const double* z, int nobs, CQuad q, const Dirs& k)
      : w_(w), fmat_(fmat), q_(q), z_{z, w.Zd0.data(), w.Zd.data(), w.Zdd.data()}, ns_(ns), nobs_(nobs), k_(k) {}

  // x(1|1) = xi10, x(2|1) = F·xi10, P(2|1) = Q; Zt = Zᵀ with zero companions. The data of the
  // periods filtered are y(2..nper).
  void initialise(const double* xi10, const double* data, int nper) {
    std::copy(xi10, xi10 + ns_, w_.xfilt.v.data());
    // Z and its companions never change, so its transpose is formed once for all periods.
    TRANSPOSE_D(z_.v, z_.d, ns_, nobs_, w_.Zt.v.data(), w_.Zt.d.data(), k_.nbdirs);
    mark_with_finiteness(fmat_, ns_, ns_, w_.zero_fmat);
    mark_with_finiteness(z_, ns_, nobs_, w_.zero_z);
    mark_with_finiteness(w_.Zt.cquad(), nobs_, ns_, w_.zero_zt);
    dv::matmul(fmat_, &w_.zero_fmat, ns_, ns_, w_.xfilt.cquad(), nullptr, 1, w_.xpred.quad(), nullptr, k_);
    dv::copy_members(w_.Ppred.quad(), q_, index(ns_) * ns_, k_);
    const bool q_finite = dv::all_finite(q_, index(ns_) * ns_, k_);
    const index data_count = nper > 1 ? index(nobs_) * (nper - 1) : 0;
    const bool finite = w_.zero_fmat.finite && w_.zero_z.finite && q_finite && dv::all_finite_reals(xi10, ns_) &&
                        dv::all_finite_reals(data + nobs_, data_count);
    if (finite) choose_wanted_parts();
    mark_ppred(q_finite);
  }

  // Innovation u(t) = y(t) − Zᵀ·x(t|t−1), its covariance Omega factorised and inverted.
  void observe(const double* y) {
    dv::matmul(w_.Zt.cquad(), &w_.zero_zt, nobs_, ns_, w_.xpred.cquad(), nullptr, 1, w_.u.quad(), nullptr, k_);
    dv::matmul(w_.Ppred.cquad(), &w_.zero_ppred, ns_, ns_, z_, &w_.zero_z, nobs_, w_.PZ.quad(), nullptr, k_);
    dv::matmul(w_.Zt.cquad(), &w_.zero_zt, nobs_, ns_, w_.PZ.cquad(), nullptr, nobs_, w_.Omega.quad(), nullptr, k_);
    const Quad omega = w_.Omega.quad(), oinv = w_.Oinv.quad();
    EYE_DV_DV(oinv.v, oinv.d0, oinv.d, oinv.dd, nobs_, k_.nbdirs, k_.nbdirs0);
    int info = 0;  // a zero pivot leaves a zero on U's diagonal, which the determinant test catches
    DGESV_DV_DV(nobs_, nobs_, omega.v, omega.d0, omega.d, omega.dd, nobs_, w_.ipiv.data(), oinv.v, oinv.d0, oinv.d,
                oinv.dd, nobs_, info, k_.nbdirs, k_.nbdirs0);
    innovation(y);
  }

  // The period's term c − ½·ln det Ω − ½·uᵀΩ⁻¹u and its derivatives; false when the period fails.
  [[nodiscard]] bool term(double c, double likel, double& term) {
    const Quad urow = w_.urow.quad(), qform = w_.qform.quad();
    dv::zero_members(urow, nobs_, k_);
    dv::scaled_product("T", "N", 1, nobs_, nobs_, -0.5, w_.u.cquad(), nobs_, nullptr, w_.Oinv.cquad(), nobs_, nullptr,
                       1.0, urow, 1, k_);
    dv::matmul(urow, nullptr, 1, nobs_, w_.u.cquad(), nullptr, 1, qform, nullptr, k_);
    const double det = determinant();
    if (!(det > kDetFloor)) return false;
    log_det_derivatives(det);
    term = (c - 0.5 * std::log(det)) + *qform.v;
    return !(likel + term > LIKEL_FAIL);
  }

  const std::vector<double>& dlik() const { return w_.dlik; }
  const std::vector<double>& ddlik() const { return w_.ddlik; }

  // x(t|t), P(t|t) from the gain K = P·Z·Ω⁻¹, then x(t+1|t) = F·x(t|t), P(t+1|t) = F·P(t|t)·Fᵀ + Q.
  void update() {
    dv::matmul(w_.PZ.cquad(), nullptr, ns_, nobs_, w_.Oinv.cquad(), nullptr, nobs_, w_.K0.quad(), nullptr, k_);
    dv::matmul(w_.K0.cquad(), nullptr, ns_, nobs_, w_.u.cquad(), nullptr, 1, w_.Ku.quad(), nullptr, k_);
    combine(w_.xfilt.quad(), w_.xpred.cquad(), w_.Ku.cquad(), ns_, k_, [](double x, double y) { return x + y; });
    // K0·Zᵀ is read only through its mask, so its known zeros are not stored.
    w_.zero_t2.zeros_unwritten = true;
    dv::matmul(w_.K0.cquad(), nullptr, ns_, nobs_, w_.Zt.cquad(), &w_.zero_zt, ns_, w_.T2.quad(), &w_.zero_t2, k_,
               &w_.want_t2);
    // P(t|t) = P(t|t−1) − K0·Zᵀ·P(t|t−1) and P(t+1|t) = Q + (F·P(t|t))·Fᵀ, each difference and sum formed
    // as its product's elements are completed (the same values as storing the products first).
    bool finite = false;
    dv::matmul_subtract(w_.Ppred.cquad(), w_.T2.cquad(), &w_.zero_t2, ns_, ns_, w_.Ppred.cquad(), &w_.zero_ppred, ns_,
                        w_.Pfilt.quad(), k_, &w_.want_pfilt, &finite);
    dv::mark_zero_elements(w_.Pfilt.cquad(), ns_, ns_, ns_, k_, w_.zero_pfilt, w_.want_pfilt, finite);
    dv::matmul(fmat_, &w_.zero_fmat, ns_, ns_, w_.xfilt.cquad(), nullptr, 1, w_.xpred.quad(), nullptr, k_);
    // F·P(t|t) is zero in the rows where F is (states that depend on no lagged state); it too is read
    // only through its mask.
    w_.zero_t1.zeros_unwritten = true;
    dv::matmul(fmat_, &w_.zero_fmat, ns_, ns_, w_.Pfilt.cquad(), &w_.zero_pfilt, ns_, w_.T1.quad(), &w_.zero_t1, k_,
               &w_.want_t1);
    dv::scaled_product("N", "T", ns_, ns_, ns_, 1.0, w_.T1.cquad(), ns_, &w_.zero_t1, fmat_, ns_, &w_.zero_fmat, 1.0,
                       w_.Ppred.quad(), ns_, k_, &q_, &w_.want_ppred, &finite);
    mark_ppred(finite);
  }

 private:
  // The states in L, those on which some state depends through F (columns of F not zero in every
  // member), and in O, the observed ones (rows of Z not zero), are the only ones the likelihood
  // reaches: P(t+1|t) = F·P(t|t)·Fᵀ + Q reads P(t|t) only on L × L, so P(t|t), and K0·Zᵀ, are
  // needed there only; F·P(t|t) only in the columns L, and in the rows R = L ∪ O that P(t+1|t) is
  // needed in: O for Zᵀ·P·Z and P·Z, L for P(t|t). The other elements of these four products are
  // not formed. They hold stale values, which the masks mark as unstored zeros, so that no later step
  // reads them. Leaving them out changes no result only where they are finite (a zero of F or Zᵀ
  // times an infinity or NaN is a NaN): so the sets apply only when F, Q, Z, x(1|1) and the data are
  // finite. When F has no zero column, or the sets cannot be stored, everything is wanted.
  void choose_wanted_parts() {
    std::vector<unsigned char> lagged, reached;
    if (!::acquire(lagged, std::size_t(ns_)) || !::acquire(reached, std::size_t(ns_))) return;
    for (int l = 0; l < ns_; ++l) {
      bool any = false, observed = false;
      for (int i = 0; i < ns_ && !any; ++i) any = !w_.zero_fmat.at(i + index(ns_) * l);
      for (int o = 0; o < nobs_ && !observed; ++o) observed = !w_.zero_z.at(l + index(ns_) * o);
      lagged[l] = any;
      reached[l] = any || observed;
    }
    dv::Wanted t2, pfilt, t1, ppred;
    if (!::acquire(t2.rows, lagged.size()) || !::acquire(pfilt.rows, lagged.size()) ||
        !::acquire(pfilt.cols, lagged.size()) || !::acquire(t1.rows, reached.size()) ||
        !::acquire(t1.cols, lagged.size()) || !::acquire(ppred.rows, reached.size()) ||
        !::acquire(ppred.cols, reached.size()))
      return;
    t2.rows = pfilt.rows = pfilt.cols = t1.cols = lagged;
    t1.rows = ppred.rows = ppred.cols = reached;
    w_.want_t2 = std::move(t2);
    w_.want_pfilt = std::move(pfilt);
    w_.want_t1 = std::move(t1);
    w_.want_ppred = std::move(ppred);
  }

  // The zeros of P(t|t−1) where it is formed, and whether what was formed is finite; the rest counts
  // as zero, which no product reads.
  void mark_ppred(bool formed_finite) {
    dv::mark_zero_elements(w_.Ppred.cquad(), ns_, ns_, ns_, k_, w_.zero_ppred, w_.want_ppred, formed_finite);
  }

  // The zeros of a rows × cols block (leading dimension rows) and whether it is finite.
  void mark_with_finiteness(const CQuad& x, int rows, int cols, dv::ZeroMask& mask) {
    dv::mark_zero_elements(x, rows, cols, rows, k_, mask);
    dv::note_finiteness(x, rows, cols, rows, k_, mask);
  }

  // u := y − u; the data have no companions, so those of u change sign.
  void innovation(const double* y) {
    const Quad u = w_.u.quad();
    for (int i = 0; i < nobs_; ++i) u.v[i] = y[i] - u.v[i];
    for (auto [m, n] : {std::pair{u.d0, index(nobs_) * k_.nbdirs0}, std::pair{u.d, index(nobs_) * k_.nbdirs},
                        std::pair{u.dd, index(nobs_) * k_.mixed()}})
      for (index i = 0; i < n; ++i) m[i] = -m[i];
  }

  // Determinant of Omega from its LU factors, the pivots' interchanges giving the sign; the
  // product rule is applied factor by factor with the values from before each factor.
  double determinant() {
    const int n0 = k_.nbdirs0, n1 = k_.nbdirs;
    const Quad omega = w_.Omega.quad(), prod = w_.det.quad();
    dv::set_zero(prod.at(0, k_), k_);
    *prod.v = 1.0;
    double sign = 1.0;
    for (int i = 0; i < nobs_; ++i) {
      if (w_.ipiv[i] != i + 1) sign = sign * -1.0;
      const dv::Elem a = omega.at(i + index(nobs_) * i, k_);
      const double av = *a.v, pv = *prod.v;
      for (int p = 0; p < n1; ++p) {
        for (int q = 0; q < n0; ++q) {
          double& pdd = prod.dd[q + index(n0) * p];
          pdd = pv * a.dd[q + index(n0) * p] + ((prod.d[p] * a.d0[q] + pdd * av) + prod.d0[q] * a.d[p]);
        }
        prod.d[p] = prod.d[p] * av + a.d[p] * pv;
      }
      for (int q = 0; q < n0; ++q) prod.d0[q] = prod.d0[q] * av + pv * a.d0[q];
      *prod.v = pv * av;
    }
    dv::scale(prod.at(0, k_), sign, k_);
    return *prod.v;
  }

  // dlik, ddlik: the derivatives of qform − ½·ln det.
  void log_det_derivatives(double det) {
    const int n0 = k_.nbdirs0, n1 = k_.nbdirs;
    const Quad d = w_.det.quad(), qform = w_.qform.quad();
    for (int p = 0; p < n1; ++p) {
      const double h = 0.5 * d.d[p];
      for (int q = 0; q < n0; ++q) {
        const index qp = q + index(n0) * p;
        w_.ddlik[qp] = qform.dd[qp] - ((d.dd[qp] * 0.5) * det - h * d.d0[q]) / (det * det);
      }
      w_.dlik[p] = qform.d[p] - h / det;
    }
  }

  FilterStorage& w_;
  const CQuad fmat_, q_, z_;
  const int ns_, nobs_;
  const Dirs k_;
};

}  // namespace

void KALMAN_FILTER(const double* fmat, const double* fmatd0, const double* fmatd, const double* fmatdd, int ns,
                   const double* z, int nobs, const double* zdata, int nper, const double* xi10, const double* q,
                   const double* qd0, const double* qd, const double* qdd, int npresample, double& likel,
                   double* likelgrd, double* likelgrdd, int minimize_flag, int nbdirs, int nbdirs0) {
  DV_STAGE("filter (KALMAN_FILTER)");
  const Dirs k(nbdirs, nbdirs0);
  dv::set_constant(likel, likelgrd, likelgrdd, 0.0, k);
  // Without a state or an observation there is no likelihood to evaluate: report a failed one.
  if (ns < 1 || nobs < 1) {
    dv::set_constant(likel, likelgrd, likelgrdd, LIKEL_FAIL, k);  // the failure value
    return;
  }

  FilterStorage storage;
  if (!storage.acquire(ns, nobs, k)) {
    diag_empty_line();
    diag_line("***In Kalman Filter: Could not allocate memory***");
    dv::set_constant(likel, likelgrd, likelgrdd, LIKEL_FAIL, k);  // the failure value
    return;
  }

  const double c = -((double(nobs) * 0.5) * kLn2Pi);
  Filter filter(storage, {fmat, fmatd0, fmatd, fmatdd}, ns, z, nobs, {q, qd0, qd, qdd}, k);
  filter.initialise(xi10, zdata, nper);
  const bool minimize = minimize_flag == 1;
  bool failed = false;
  for (int t = 2; t <= nper; ++t) {
    filter.observe(zdata + index(nobs) * (t - 1));
    if (t > npresample) {
      double term = 0.0;
      if (filter.term(c, likel, term)) {
        for (index i = 0; i < k.mixed(); ++i) likelgrdd[i] = likelgrdd[i] + filter.ddlik()[i];
        for (int p = 0; p < k.nbdirs; ++p) likelgrd[p] = likelgrd[p] + filter.dlik()[p];
        likel = term + likel;
      } else if (minimize) {
        // The failure value is final: later periods cannot change it, so they are not filtered.
        dv::set_constant(likel, likelgrd, likelgrdd, LIKEL_FAIL, k);  // the failure value
        failed = true;
        break;
      }
    }
    filter.update();
  }

  if (minimize && !failed) {
    likel = -likel;
    for (int p = 0; p < k.nbdirs; ++p) likelgrd[p] = -likelgrd[p];
    for (index i = 0; i < k.mixed(); ++i) likelgrdd[i] = -likelgrdd[i];
  }
}

std::size_t kalman_filter_work_bytes(int ns, int nobs, int nbdirs, int nbdirs0, work::Extent e) {
  if (ns < 1 || nobs < 1) return 0;
  using work::Bytes;
  using work::bytes_of;
  const Dirs k(nbdirs, nbdirs0);
  const std::size_t s = std::size_t(ns), o = std::size_t(nobs), so = s * o;
  const std::size_t mixed = std::size_t(k.nbdirs0) * std::size_t(k.nbdirs);
  // The quadruples of FilterStorage::acquire, with det and qform: 4·s² + 3·s·o + 2·o² + 3·s + 2·o + 2.
  const Bytes quads = dv::quad_bytes(4 * s * s + 3 * so + 2 * o * o + 3 * s + 2 * o + 2, k);
  const Bytes zero_companions = bytes_of<double>(so) * (Bytes{std::size_t(k.nbdirs0) + k.nbdirs} + Bytes{mixed});
  const Bytes others = bytes_of<int>(o) + bytes_of<double>(std::size_t(k.nbdirs) + mixed);
  // Masks of F, P(t|t), P(t|t−1), K0·Zᵀ and F·P(t|t) (s × s), of Z and Zᵀ; the wanted rows and
  // columns of four products with the two sets they are made from.
  const Bytes masks = bytes_of<unsigned char>(5 * s * s + 2 * so) + bytes_of<unsigned char>(9 * s);
  const Bytes arrays = quads + zero_companions + others + masks;
  return (e == work::Extent::least ? arrays : arrays + dv::kernel_scratch_bytes(std::max(ns, nobs), k)).n;
}
