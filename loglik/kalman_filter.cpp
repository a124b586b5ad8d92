#include "kalman_filter.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "accumulate.h"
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

// All work storage of one call, acquired in one step. The matrices of the recursion are kept with
// what is known of them: F, Z and Zᵀ never change within a call, so their zeros are found once; the
// products that form x(t|t−1), P(t|t−1), P·Z, K0, P(t|t), K0·Zᵀ and F·P(t|t) report the zeros of
// these (the last four are read through products only, so their zeros are not even written: P·Z
// and K0 are zero outside the rows of the observed and lagged states in every period). The
// products' scratch is acquired once and lent to every product of every period; when it cannot be
// had, each product acquires its own.
struct FilterStorage {
  using Zeros = dv::Matrix::Zeros;
  dv::Matrix xpred, xfilt, Ppred, Pfilt, Zt, PZ, Omega, Oinv, u, urow, qform, K0, Ku, T2, T1;
  dv::Matrix F, Z;  // held: the caller's F, and Z with the zero companions below
  std::vector<int> ipiv;
  std::vector<double> Zd0, Zd, Zdd;  // the zero companions with which Z enters the kernels
  dv::QuadBuffer det;                // running product of the pivots, then the determinant
  std::vector<double> dlik, ddlik;   // derivatives of the period's term
  dv::ProductScratch scratch;
  bool scratch_held = false;

  dv::ProductScratch* lent() { return scratch_held ? &scratch : nullptr; }

  [[nodiscard]] bool acquire(int ns, int nobs, const Dirs& k) {
    // Refuse sizes whose companion counts would not fit an index rather than wrap around.
    const std::size_t largest = std::size_t(std::max(ns, nobs));
    const std::size_t per_element = (1 + std::size_t(k.nbdirs0)) * (1 + std::size_t(k.nbdirs));
    std::size_t reals = 0;
    if (__builtin_mul_overflow(largest * largest, per_element, &reals) || reals > std::size_t(PTRDIFF_MAX) / 16)
      return false;
    const std::size_t so = std::size_t(ns) * std::size_t(nobs);
    scratch_held = scratch.acquire(std::max(ns, nobs), k);
    return xpred.acquire(ns, 1, k, Zeros::tracked) && xfilt.acquire(ns, 1, k) &&
           Ppred.acquire(ns, ns, k, Zeros::tracked) && Pfilt.acquire(ns, ns, k, Zeros::tracked) &&
           Zt.acquire(nobs, ns, k, Zeros::tracked) && PZ.acquire(ns, nobs, k, Zeros::unstored) &&
           Omega.acquire(nobs, nobs, k) && Oinv.acquire(nobs, nobs, k) && u.acquire(nobs, 1, k) &&
           urow.acquire(1, nobs, k) && qform.acquire(1, 1, k) && K0.acquire(ns, nobs, k, Zeros::unstored) &&
           Ku.acquire(ns, 1, k) && T2.acquire(ns, ns, k, Zeros::unstored) && T1.acquire(ns, ns, k, Zeros::unstored) &&
           ::acquire(ipiv, std::size_t(nobs)) && ::acquire(Zd0, so * k.nbdirs0) && ::acquire(Zd, so * k.nbdirs) &&
           ::acquire(Zdd, so * std::size_t(k.mixed())) && det.acquire(1, k) && ::acquire(dlik, k.nbdirs) &&
           ::acquire(ddlik, std::size_t(k.mixed())) && F.acquire_held(ns, ns) && Z.acquire_held(ns, nobs);
  }
};

// The impact of the shocks B (ns × nerr) from which Q = B·Bᵀ is formed into q, storage that holds
// +0.0 in every member.
struct Impact {
  CQuad b;
  int nerr;
  Quad q;

  // Whether every member of B is finite and at most 2^500 in magnitude: every sum of Q's product
  // rule then has at most 4·nerr terms below 2^1000, so Q is finite throughout.
  bool bounded(int ns, const Dirs& k) const {
    constexpr double kBound = 0x1p500;
    if (nerr >= (1 << 20)) return false;
    const index count = index(ns) * nerr;
    bool ok = true;
    auto check = [&](const double* x, index n) {
      for (index i = 0; i < n; ++i) ok = ok && std::fabs(x[i]) <= kBound;  // false for a NaN
    };
    check(b.v, count);
    check(b.d0, count * k.nbdirs0);
    check(b.d, count * k.nbdirs);
    check(b.dd, count * k.mixed());
    return ok;
  }
};

// One run of the filter over the periods of a call.
class Filter {
 public:
  Filter(FilterStorage& w, CQuad fmat, int ns, const double* z, int nobs, CQuad q, const Dirs& k)
      : w_(w), fmat_(fmat), q_(q), z_{z, w.Zd0.data(), w.Zd.data(), w.Zdd.data()}, ns_(ns), nobs_(nobs), k_(k) {}

  // x(1|1) = xi10, x(2|1) = F·xi10, P(2|1) = Q; Zt = Zᵀ with zero companions. The data of the
  // periods filtered are y(2..nper). With an impact, Q is formed from it first: where P(t|t−1) is
  // read when the reads can be restricted whatever Q's values, else in full.
  void initialise(const double* xi10, const double* data, int nper, const Impact* impact = nullptr,
                  const dv::ZeroMask* f_known = nullptr) {
    std::copy(xi10, xi10 + ns_, w_.xfilt.quad().v);
    // Z and its companions never change, so its transpose is formed once for all periods.
    TRANSPOSE_D(z_.v, z_.d, ns_, nobs_, w_.Zt.quad().v, w_.Zt.quad().d, k_.nbdirs);
    if (f_known && f_known->zero.size() == std::size_t(ns_) * std::size_t(ns_))
      w_.F.hold(fmat_, *f_known);
    else
      w_.F.hold(fmat_, k_);
    w_.Z.hold(z_, k_);
    w_.Zt.find_known(k_);
    dv::matmul(w_.F, w_.xfilt, w_.xpred, k_, w_.lent());
    const index data_count = nper > 1 ? index(nobs_) * (nper - 1) : 0;
    const bool others_finite = w_.F.known().finite && w_.Z.known().finite && dv::all_finite_reals(xi10, ns_) &&
                               dv::all_finite_reals(data + nobs_, data_count);
    bool chosen = false;
    if (impact) {
      // The reads depend on F and Z alone: with Q sure to be finite they are chosen first, and Q is
      // formed where P(t|t−1) is read.
      chosen = others_finite && impact->bounded(ns_, k_);
      if (chosen) choose_reads();
      const dv::Operand b{impact->b, ns_, impact->nerr, ns_};
      dv::scaled_product("N", "T", 1.0, b, b, 0.0, {impact->q, ns_, ns_, ns_, nullptr, &w_.Ppred.reads()}, k_, nullptr,
                         w_.lent());
    }
    // Chosen from an impact, Q is finite throughout, and +0.0 where it was not formed.
    q_finite_ = chosen || dv::all_finite(q_, index(ns_) * ns_, k_);
    if (!chosen && others_finite && q_finite_) choose_reads();
    w_.Ppred.assign(q_, k_, q_finite_);
  }

  // The innovation u(t) = y(t) − Zᵀ·x(t|t−1); the data have no companions, so those of u are those
  // of the prediction with their signs changed.
  void innovation(const double* y) {
    dv::matmul(w_.Zt, w_.xpred, w_.u, k_, w_.lent());
    const Quad u = w_.u.quad();
    for (int i = 0; i < nobs_; ++i) u.v[i] = y[i] - u.v[i];
    for (auto [m, n] : {std::pair{u.d0, index(nobs_) * k_.nbdirs0}, std::pair{u.d, index(nobs_) * k_.nbdirs},
                        std::pair{u.dd, index(nobs_) * k_.mixed()}})
      for (index i = 0; i < n; ++i) m[i] = -m[i];
  }

  // Its covariance Ω = Zᵀ·P(t|t−1)·Z, factorised, and Ω⁻¹.
  void innovation_covariance() {
    dv::matmul(w_.Ppred, w_.Z, w_.PZ, k_, w_.lent());
    dv::matmul(w_.Zt, w_.PZ, w_.Omega, k_, w_.lent());
    const Quad oinv = w_.Oinv.quad();
    dv::identity(oinv, nobs_, k_);
    int info = 0;  // a zero pivot leaves a zero on U's diagonal, which the determinant test catches
    dv::solve(nobs_, nobs_, w_.Omega.quad(), nobs_, w_.ipiv.data(), oinv, nobs_, info, k_);
  }

  // The period's term c − ½·ln det Ω − ½·uᵀΩ⁻¹u and its derivatives; false when the period fails.
  [[nodiscard]] bool term(double c, double likel, double& term) {
    dv::zero_members(w_.urow.quad(), nobs_, k_);
    dv::scaled_product("T", "N", -0.5, w_.u, w_.Oinv, 1.0, w_.urow, k_, nullptr, w_.lent());
    dv::matmul(w_.urow, w_.u, w_.qform, k_, w_.lent());
    const double det = determinant();
    if (!(det > kDetFloor)) return false;
    log_det_derivatives(det);
    term = (c - 0.5 * std::log(det)) + *w_.qform.quad().v;
    return !(likel + term > LIKEL_FAIL);
  }

  const std::vector<double>& dlik() const { return w_.dlik; }
  const std::vector<double>& ddlik() const { return w_.ddlik; }

  // The gain K0 = P(t|t−1)·Z·Ω⁻¹.
  void gain() { dv::matmul(w_.PZ, w_.Oinv, w_.K0, k_, w_.lent()); }

  // x(t|t) = x(t|t−1) + K0·u and P(t|t) = P(t|t−1) − (K0·Zᵀ)·P(t|t−1), the difference formed as the
  // product's elements are completed (the same values as storing the product first).
  void filtered() {
    dv::matmul(w_.K0, w_.u, w_.Ku, k_, w_.lent());
    combine(w_.xfilt.quad(), w_.xpred.cquad(), w_.Ku.cquad(), ns_, k_, [](double x, double y) { return x + y; });
    dv::matmul(w_.K0, w_.Zt, w_.T2, k_, w_.lent());
    dv::matmul_subtract(w_.Ppred, w_.T2, w_.Ppred, w_.Pfilt, k_, w_.lent());
  }

  // x(t+1|t) = F·x(t|t) and P(t+1|t) = (F·P(t|t))·Fᵀ + Q, the sum formed as the product's elements
  // are completed.
  void predict() {
    dv::matmul(w_.F, w_.xfilt, w_.xpred, k_, w_.lent());
    dv::matmul(w_.F, w_.Pfilt, w_.T1, k_, w_.lent());
    dv::scaled_product("N", "T", 1.0, w_.T1, w_.F, 1.0, w_.Ppred, k_, &q_, w_.lent(), q_finite_);
  }

 private:
  // The likelihood reaches the observed states O (rows of Z not zero) and, through F, the states on
  // which a state it reaches depends (F(i, l) not zero in every member): R, the least set that
  // holds O and every l with F(i, l) not zero for some i in R. L ⊆ R are the states on which a state
  // of R depends. P(t+1|t) is read in R × R (O for Zᵀ·P·Z and P·Z, L for P(t|t)); formed there as
  // F·P(t|t)·Fᵀ + Q, it reads P(t|t) only on L × L, so P(t|t), and K0·Zᵀ, are read there only (and
  // K0·Zᵀ is zero outside the columns O), and F·P(t|t) in the rows R and the columns L. F reads
  // x(t|t) only in the rows L, so the gain K0 is read in the rows L only (by K0·u and K0·Zᵀ), and
  // x(t+1|t) = F·x(t|t) in R: in O by the innovation, in L through x(t|t). The rows of x(t|t)
  // outside L are then never read, and those of x(t+1|t) outside R keep what the first period
  // formed. The products form only what is read.
  // Leaving the rest out changes no result only where it is finite (a zero of F or Zᵀ times an
  // infinity or NaN is a NaN): so the reads are restricted only when F, Q, Z, x(1|1) and the data
  // are finite. When R holds every state, or the sets cannot be stored, everything is read.
  void choose_reads() {
    std::vector<unsigned char> observed, lagged, reached;
    if (!::acquire(observed, std::size_t(ns_)) || !::acquire(lagged, std::size_t(ns_)) ||
        !::acquire(reached, std::size_t(ns_)))
      return;
    // R: the observed states, then every state on which a state of R depends, until none is added;
    // L: the states on which a state of R depends.
    auto depends = [&](int i, int l) { return !w_.F.known().at(i + index(ns_) * l); };
    for (int l = 0; l < ns_; ++l) {
      bool any = false;
      for (int o = 0; o < nobs_ && !any; ++o) any = !w_.Z.known().at(l + index(ns_) * o);
      observed[l] = reached[l] = any;
    }
    for (bool added = true; added;) {
      added = false;
      for (int l = 0; l < ns_; ++l) {
        bool any = false;
        for (int i = 0; i < ns_ && !any; ++i) any = reached[i] && depends(i, l);
        lagged[l] = any;
        if (any && !reached[l]) reached[l] = added = true;
      }
    }
    dv::Wanted k0, t2, pfilt, t1, ppred, xpred;
    if (!::acquire(k0.rows, lagged.size()) || !::acquire(t2.rows, lagged.size()) ||
        !::acquire(t2.cols, observed.size()) || !::acquire(pfilt.rows, lagged.size()) ||
        !::acquire(pfilt.cols, lagged.size()) || !::acquire(t1.rows, reached.size()) ||
        !::acquire(t1.cols, lagged.size()) || !::acquire(ppred.rows, reached.size()) ||
        !::acquire(ppred.cols, reached.size()) || !::acquire(xpred.rows, reached.size()))
      return;
    k0.rows = t2.rows = pfilt.rows = pfilt.cols = t1.cols = lagged;
    t2.cols = observed;
    t1.rows = ppred.rows = ppred.cols = xpred.rows = reached;
    w_.K0.read_only(std::move(k0));
    w_.xpred.read_only(std::move(xpred));
    w_.T2.read_only(std::move(t2));
    w_.Pfilt.read_only(std::move(pfilt));
    w_.T1.read_only(std::move(t1));
    w_.Ppred.read_only(std::move(ppred));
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
  bool q_finite_ = false;  // Q finite in every member where it is read (found at the start)
  const int ns_, nobs_;
  const Dirs k_;
};

// KALMAN_FILTER, with Q formed from an impact first when there is one.
void filter_periods(const double* fmat, const double* fmatd0, const double* fmatd, const double* fmatdd, int ns,
                    const double* z, int nobs, const double* zdata, int nper, const double* xi10, const CQuad& q,
                    const Impact* impact, int npresample, double& likel, double* likelgrd, double* likelgrdd,
                    int minimize_flag, int nbdirs, int nbdirs0, const dv::ZeroMask* f_known = nullptr) {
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
  Filter filter(storage, {fmat, fmatd0, fmatd, fmatdd}, ns, z, nobs, q, k);
  filter.initialise(xi10, zdata, nper, impact, f_known);
  const bool minimize = minimize_flag == 1;
  bool failed = false;
  for (int t = 2; t <= nper; ++t) {
    filter.innovation(zdata + index(nobs) * (t - 1));
    filter.innovation_covariance();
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
    filter.gain();
    filter.filtered();
    filter.predict();
  }

  if (minimize && !failed) {
    likel = -likel;
    for (int p = 0; p < k.nbdirs; ++p) likelgrd[p] = -likelgrd[p];
    for (index i = 0; i < k.mixed(); ++i) likelgrdd[i] = -likelgrdd[i];
  }
}

}  // namespace

void KALMAN_FILTER(const double* fmat, const double* fmatd0, const double* fmatd, const double* fmatdd, int ns,
                   const double* z, int nobs, const double* zdata, int nper, const double* xi10, const double* q,
                   const double* qd0, const double* qd, const double* qdd, int npresample, double& likel,
                   double* likelgrd, double* likelgrdd, int minimize_flag, int nbdirs, int nbdirs0) {
  filter_periods(fmat, fmatd0, fmatd, fmatdd, ns, z, nobs, zdata, nper, xi10, {q, qd0, qd, qdd}, nullptr, npresample,
                 likel, likelgrd, likelgrdd, minimize_flag, nbdirs, nbdirs0);
}

void kalman_filter_of_impact(const double* fmat, const double* fmatd0, const double* fmatd, const double* fmatdd,
                             int ns, const double* z, int nobs, const double* zdata, int nper, const double* xi10,
                             const double* bmat, const double* bmatd0, const double* bmatd, const double* bmatdd,
                             int nerr, double* q, double* qd0, double* qd, double* qdd, int npresample, double& likel,
                             double* likelgrd, double* likelgrdd, int minimize_flag, int nbdirs, int nbdirs0,
                             const dv::ZeroMask* fmat_known) {
  const Impact impact{{bmat, bmatd0, bmatd, bmatdd}, std::max(nerr, 0), {q, qd0, qd, qdd}};
  filter_periods(fmat, fmatd0, fmatd, fmatdd, ns, z, nobs, zdata, nper, xi10, {q, qd0, qd, qdd}, &impact, npresample,
                 likel, likelgrd, likelgrdd, minimize_flag, nbdirs, nbdirs0, fmat_known);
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
  // Masks of F, P(t|t), P(t|t−1), K0·Zᵀ and F·P(t|t) (s × s), of Z, Zᵀ, P·Z and K0 (s × o), of
  // x(t|t−1); the wanted rows and columns of six products with the three sets they are made from.
  const Bytes masks = bytes_of<unsigned char>(5 * s * s + 4 * so + s) + bytes_of<unsigned char>(13 * s);
  // The products' scratch, held for the whole call, and what the solve of a period acquires.
  const Bytes arrays = quads + zero_companions + others + masks + dv::ProductScratch::bytes(std::max(ns, nobs), k);
  return (e == work::Extent::least ? arrays : arrays + dv::kernel_scratch_bytes(std::max(ns, nobs), k)).n;
}
