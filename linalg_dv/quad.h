// Derivative quadruples: a value array X with its companions Xd0 (first direction set, q),
// Xd (second set, p) and Xdd (mixed, q fastest). Companions share the value's leading dimension;
// the direction index comes first, so the companions of one element are contiguous.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "work_storage.h"

namespace dv {

using index = std::ptrdiff_t;

// Direction counts of one call and the companion offsets of a value element.
struct Dirs {
  int nbdirs;   // second set, index p
  int nbdirs0;  // first set, index q

  Dirs(int nbdirs_, int nbdirs0_) : nbdirs(nbdirs_ > 0 ? nbdirs_ : 0), nbdirs0(nbdirs0_ > 0 ? nbdirs0_ : 0) {}
  // Start of the companions of the value element at linear position e (0-based).
  index d0(index e) const { return index(nbdirs0) * e; }
  index d(index e) const { return index(nbdirs) * e; }
  index dd(index e) const { return index(nbdirs0) * nbdirs * e; }
  index mixed() const { return index(nbdirs0) * nbdirs; }
};

// One element of a quadruple: the value and the starts of its three companion blocks.
template <class T>
struct ElemT {
  T* v;
  T* d0;
  T* d;
  T* dd;
};
using Elem = ElemT<double>;
using CElem = ElemT<const double>;

// A whole quadruple: four base addresses.
template <class T>
struct QuadT {
  T* v;
  T* d0;
  T* d;
  T* dd;

  ElemT<T> at(index e, const Dirs& k) const { return {v + e, d0 + k.d0(e), d + k.d(e), dd + k.dd(e)}; }
  // The sub-array starting at element e (a block or a vector start).
  QuadT sub(index e, const Dirs& k) const { return {v + e, d0 + k.d0(e), d + k.d(e), dd + k.dd(e)}; }
  operator QuadT<const T>() const { return {v, d0, d, dd}; }
};
using Quad = QuadT<double>;
using CQuad = QuadT<const double>;

// Owning storage of a quadruple of `count` value elements, each member a Reals (a vector, or
// ZeroedReals for storage handed over zeroed by the system).
template <class Reals>
struct OwnedQuad {
  Reals v, d0, d, dd;

  // The value, then the three companions: four acquisitions.
  [[nodiscard]] bool acquire(std::size_t count, const Dirs& k) {
    return ::acquire(v, count) && ::acquire(d0, count * k.nbdirs0) && ::acquire(d, count * k.nbdirs) &&
           ::acquire(dd, count * std::size_t(k.mixed()));
  }
  void release() { *this = OwnedQuad{}; }
  Quad quad() { return {v.data(), d0.data(), d.data(), dd.data()}; }
  CQuad cquad() const { return {v.data(), d0.data(), d.data(), dd.data()}; }
};
using QuadBuffer = OwnedQuad<std::vector<double>>;
// Members that all start as +0.0 without being filled: pages that are never written are never
// brought in.
using ZeroedQuad = OwnedQuad<ZeroedReals>;

// A scalar with companions, the running temporaries of the kernels. Small direction counts live
// on the stack; larger ones take work storage, acquired once per call with a status.
class ScalarQuad {
 public:
  ScalarQuad() = default;
  ScalarQuad(const ScalarQuad&) = delete;
  ScalarQuad& operator=(const ScalarQuad&) = delete;
  // False when the storage cannot be had (the kernel then runs no step that needs it).
  [[nodiscard]] bool acquire(const Dirs& k) {
    const std::size_t n = 1 + std::size_t(k.nbdirs0) + k.nbdirs + std::size_t(k.mixed());
    double* base = local_;
    if (n > kLocal) {
      if (!::acquire(heap_, n, work::Seam::kernel)) return false;
      base = heap_.data();
    }
    e_ = {base, base + 1, base + 1 + k.nbdirs0, base + 1 + k.nbdirs0 + k.nbdirs};
    return true;
  }
  Elem elem() const { return e_; }

 private:
  static constexpr std::size_t kLocal = 1 + 16 + 16 + 256;
  double local_[kLocal];
  std::vector<double> heap_;
  Elem e_{};
};

// ---- Element operations shared by the kernels (directions innermost, contiguous) ----

inline CElem as_const(const Elem& e) { return {e.v, e.d0, e.d, e.dd}; }

// The mixed part of z := z + l·r over all p, for a first-set count known at compile time (the loops
// then run as whole vectors with the first-set companions of l and r held in registers).
// s + t, or s − t for an update that subtracts its product.
template <bool Subtract>
[[gnu::always_inline]] inline double add_term(double s, double t) {
  return Subtract ? s - t : s + t;
}

// Where an update takes the old members of z from: z itself, zero (nothing read), or a source
// element (as if it had been copied into z first).
enum class Old { z, zero, source };

template <Old From, bool Subtract, int N0>
[[gnu::always_inline]] inline void add_product_mixed(double* __restrict zdd, const double* __restrict sdd,
                                                     const double* __restrict ldd, const double* __restrict rdd,
                                                     const double* __restrict ld0, const double* __restrict rd0,
                                                     const double* ld, const double* rd, double lv, double rv, int n1) {
  if constexpr (N0 == 4 || N0 == 8) {
    // Four first-set companions at a time, written out as vectors: left to itself, the compiler
    // vectorises four or eight of them across p, with shuffles that made a product with 8 × 8
    // directions cost as much as one with 16 × 16. Each lane does the scalar arithmetic, in its order.
    using V = double __attribute__((vector_size(32), aligned(8), may_alias));
    constexpr int NV = N0 / 4;
#define DV_LANES(x) (*reinterpret_cast<const V*>(x))
    V l0[NV], r0[NV];
    for (int v = 0; v < NV; ++v) l0[v] = DV_LANES(ld0 + 4 * v), r0[v] = DV_LANES(rd0 + 4 * v);
    const V lvv = {lv, lv, lv, lv}, rvv = {rv, rv, rv, rv};
    for (int p = 0; p < n1; ++p) {
      const V ldp = {ld[p], ld[p], ld[p], ld[p]}, rdp = {rd[p], rd[p], rd[p], rd[p]};
      for (int v = 0; v < NV; ++v) {
        const index o = index(N0) * p + 4 * v;
        const V z = From == Old::zero ? V{0.0, 0.0, 0.0, 0.0} : DV_LANES((From == Old::source ? sdd : zdd) + o);
        const V t1 = Subtract ? z - DV_LANES(ldd + o) * rvv : z + DV_LANES(ldd + o) * rvv;
        const V t2 = Subtract ? t1 - ldp * r0[v] : t1 + ldp * r0[v];
        const V t3 = Subtract ? t2 - l0[v] * rdp : t2 + l0[v] * rdp;
        *reinterpret_cast<V*>(zdd + o) = Subtract ? t3 - lvv * DV_LANES(rdd + o) : t3 + lvv * DV_LANES(rdd + o);
      }
    }
#undef DV_LANES
  } else {
    double l0[N0], r0[N0];
    for (int q = 0; q < N0; ++q) l0[q] = ld0[q], r0[q] = rd0[q];
    for (int p = 0; p < n1; ++p) {
      const double ldp = ld[p], rdp = rd[p];
      for (int q = 0; q < N0; ++q)
        zdd[q + N0 * p] = add_term<Subtract>(
            add_term<Subtract>(add_term<Subtract>(add_term<Subtract>(From == Old::zero     ? 0.0
                                                                     : From == Old::source ? sdd[q + N0 * p]
                                                                                           : zdd[q + N0 * p],
                                                                     ldd[q + N0 * p] * rv),
                                                  ldp * r0[q]),
                               l0[q] * rdp),
            lv * rdd[q + N0 * p]);
    }
  }
}

// z := old + l·r by the product rule, the old members from where `From` says (s: the source):
//   zdd(q,p) := old dd + ldd·r + ld(p)·rd0(q) + ld0(q)·rd(p) + l·rdd
//   zd(p)    := old d + ld(p)·r + l·rd(p);   zd0(q) := old d0 + ld0(q)·r + l·rd0(q);   z := old + l·r
// With Subtract every term is subtracted instead, in the same order.
template <Old From, bool Subtract>
[[gnu::always_inline]] inline void add_product_from(const Elem& z, const CElem& s, const CElem& l, const CElem& r,
                                                    const Dirs& k) {
  const double lv = *l.v, rv = *r.v;
  const int n0 = k.nbdirs0, n1 = k.nbdirs;
  switch (n0) {
#define DV_MIXED(N0) add_product_mixed<From, Subtract, N0>(z.dd, s.dd, l.dd, r.dd, l.d0, r.d0, l.d, r.d, lv, rv, n1)
    case 1: DV_MIXED(1); break;
    case 2: DV_MIXED(2); break;
    case 4: DV_MIXED(4); break;
    case 8: DV_MIXED(8); break;
    case 16: DV_MIXED(16); break;
#undef DV_MIXED
    default:
      for (int p = 0; p < n1; ++p) {
        const double ldp = l.d[p], rdp = r.d[p];
        double* __restrict zdd = z.dd + index(n0) * p;
        const double* __restrict old = (From == Old::source ? s.dd : z.dd) + index(n0) * p;
        const double* __restrict ldd = l.dd + index(n0) * p;
        const double* __restrict rdd = r.dd + index(n0) * p;
        for (int q = 0; q < n0; ++q)
          zdd[q] = add_term<Subtract>(
              add_term<Subtract>(
                  add_term<Subtract>(add_term<Subtract>(From == Old::zero ? 0.0 : old[q], ldd[q] * rv), ldp * r.d0[q]),
                  l.d0[q] * rdp),
              lv * rdd[q]);
      }
  }
  const CElem o = From == Old::source ? s : as_const(z);
  for (int p = 0; p < n1; ++p)
    z.d[p] = add_term<Subtract>(add_term<Subtract>(From == Old::zero ? 0.0 : o.d[p], l.d[p] * rv), lv * r.d[p]);
  for (int q = 0; q < n0; ++q)
    z.d0[q] = add_term<Subtract>(add_term<Subtract>(From == Old::zero ? 0.0 : o.d0[q], l.d0[q] * rv), lv * r.d0[q]);
  *z.v = add_term<Subtract>(From == Old::zero ? 0.0 : *o.v, lv * rv);
}

// z := z + l·r by the product rule (add_product_from with the old members z's own). With FromZero
// the old members count as 0.0 and are not read: the same sums, begun from zero.
template <bool FromZero = false, bool Subtract = false>
[[gnu::always_inline]] inline void add_product(const Elem& z, const CElem& l, const CElem& r, const Dirs& k) {
  add_product_from<FromZero ? Old::zero : Old::z, Subtract>(z, {}, l, r, k);
}

// Every member of z multiplied by the passive scalar c.
inline void scale(const Elem& z, double c, const Dirs& k) {
  const index nm = k.mixed();
  for (index i = 0; i < nm; ++i) z.dd[i] = c * z.dd[i];
  for (int p = 0; p < k.nbdirs; ++p) z.d[p] = c * z.d[p];
  for (int q = 0; q < k.nbdirs0; ++q) z.d0[q] = c * z.d0[q];
  *z.v = c * *z.v;
}

// z := c·a, all four members: the bits of copying a into z and then scaling z by c.
inline void scaled_copy(const Elem& z, const CElem& a, double c, const Dirs& k) {
  const index nm = k.mixed();
  for (index i = 0; i < nm; ++i) z.dd[i] = c * a.dd[i];
  for (int p = 0; p < k.nbdirs; ++p) z.d[p] = c * a.d[p];
  for (int q = 0; q < k.nbdirs0; ++q) z.d0[q] = c * a.d0[q];
  *z.v = c * *a.v;
}

// Every member of z set to 0.0.
inline void set_zero(const Elem& z, const Dirs& k) {
  const index nm = k.mixed();
  for (index i = 0; i < nm; ++i) z.dd[i] = 0.0;
  for (int p = 0; p < k.nbdirs; ++p) z.d[p] = 0.0;
  for (int q = 0; q < k.nbdirs0; ++q) z.d0[q] = 0.0;
  *z.v = 0.0;
}

// z := a, all four members.
inline void copy(const Elem& z, const CElem& a, const Dirs& k) {
  const index nm = k.mixed();
  for (index i = 0; i < nm; ++i) z.dd[i] = a.dd[i];
  for (int p = 0; p < k.nbdirs; ++p) z.d[p] = a.d[p];
  for (int q = 0; q < k.nbdirs0; ++q) z.d0[q] = a.d0[q];
  *z.v = *a.v;
}

// z := a − b, all four members.
inline void difference(const Elem& z, const CElem& a, const CElem& b, const Dirs& k) {
  const index nm = k.mixed();
  for (index i = 0; i < nm; ++i) z.dd[i] = a.dd[i] - b.dd[i];
  for (int p = 0; p < k.nbdirs; ++p) z.d[p] = a.d[p] - b.d[p];
  for (int q = 0; q < k.nbdirs0; ++q) z.d0[q] = a.d0[q] - b.d0[q];
  *z.v = *a.v - *b.v;
}

// True when every one of n reals is exactly 0.0 (+0.0 or −0.0; a NaN is not zero). The test runs on
// the bits, without an early exit, so the loop vectorises.
inline bool all_zero_reals(const double* x, index n) {
  std::uint64_t bits = 0;
  for (index i = 0; i < n; ++i) {
    bits |= std::bit_cast<std::uint64_t>(x[i]) << 1;  // drops the sign
  }
  return bits == 0;
}

// True when the value and every companion of a are exactly 0.0 (a step on it may be skipped).
inline bool all_zero(const CElem& a, const Dirs& k) {
  return *a.v == 0.0 && all_zero_reals(a.d0, k.nbdirs0) && all_zero_reals(a.d, k.nbdirs) &&
         all_zero_reals(a.dd, k.mixed());
}

// Whether reals seen one after another are all finite: x·0 is ±0.0 for a finite x and a NaN for an
// infinity or a NaN, so the sum of the x·0 stays ±0.0 exactly while every x is finite (sums of zeros
// cannot overflow). Arrays are summed in vectors, in any order: the sum's bits do not matter, only
// whether it is a NaN.
struct FiniteTally {
  double sum = 0.0;
  void add(double x) { sum += x * 0.0; }
  void add(const double* x, index n) {
    using V = double __attribute__((vector_size(32), aligned(8), may_alias));
    V a[4] = {};  // four sums apart, so that each add waits for a quarter of the others
    index i = 0;
    for (; i + 16 <= n; i += 16)
      for (int w = 0; w < 4; ++w) a[w] += *reinterpret_cast<const V*>(x + i + 4 * w) * 0.0;
    for (; i < n; ++i) sum += x[i] * 0.0;
    const V all = (a[0] + a[1]) + (a[2] + a[3]);
    sum += (all[0] + all[1]) + (all[2] + all[3]);
  }
  bool finite() const { return sum == 0.0; }
};

// True when none of n reals is an infinity or a NaN.
inline bool all_finite_reals(const double* x, index n) {
  FiniteTally t;
  t.add(x, n);
  return t.finite();
}

// True when the value and every companion of a are finite: a term whose other factor is exactly 0.0
// in all four members then adds exact zeros only.
inline bool all_finite(const CElem& a, const Dirs& k) {
  return all_finite_reals(a.v, 1) && all_finite_reals(a.d0, k.nbdirs0) && all_finite_reals(a.d, k.nbdirs) &&
         all_finite_reals(a.dd, k.mixed());
}

// True when the count value elements of x and all their companions are finite.
inline bool all_finite(const CQuad& x, index count, const Dirs& k) {
  return all_finite_reals(x.v, count) && all_finite_reals(x.d0, count * k.nbdirs0) &&
         all_finite_reals(x.d, count * k.nbdirs) && all_finite_reals(x.dd, count * k.mixed());
}

// The bytes QuadBuffer::acquire(count, k) takes: the value and its three companions.
inline work::Bytes quad_bytes(std::size_t count, const Dirs& k) {
  using work::Bytes;
  const Bytes reals = Bytes{count} * (Bytes{1} + Bytes{std::size_t(k.nbdirs0)} + Bytes{std::size_t(k.nbdirs)} +
                                      Bytes{std::size_t(k.nbdirs0)} * Bytes{std::size_t(k.nbdirs)});
  return reals * Bytes{sizeof(double)};
}

}  // namespace dv
