// Work storage of the model solution and the moves that fill it. The quadruples of the solution are
// large (96 × 288 with 256 mixed companions is 56 MB in the mixed member alone) and almost entirely
// zero: most coefficients of H do not depend on the parameters. Storage is therefore handed over
// zeroed by the system, and the moves below store only where a block of the destination does not
// already hold what it is to hold, so pages that only ever hold zeros are never brought into memory.
// Every move leaves exactly the contents its plain counterpart leaves, bit for bit (−0.0 included).
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>

#include "quad.h"
#include "quad_ops.h"
#include "work_storage.h"

namespace sparing {

using dv::index;

// What a routine may assume of the storage it writes into: nothing, or that it holds +0.0 in every
// member (storage just acquired and not yet written), so that it need not be read before it is
// written; reading such a page that was never touched brings it into memory for nothing.
enum class Target { any, zeros };

// A quadruple of `count` value elements whose members all start as +0.0.
using QuadStorage = dv::ZeroedQuad;

// The bytes QuadStorage::acquire(count, k) takes: each member at least one real.
inline work::Bytes quad_storage_bytes(std::size_t count, const dv::Dirs& k) {
  const std::size_t d0 = std::size_t(k.nbdirs0), d = std::size_t(k.nbdirs);
  return work::zeroed_bytes(count) + work::zeroed_bytes(count * d0) + work::zeroed_bytes(count * d) +
         work::zeroed_bytes(count * d0 * d);
}

using work::all_plus_zero;
// A block that is +0.0 in both source and destination is not stored.
constexpr index kBlock = work::kZeroBlock;

// to(1..n) := from(1..n), both contiguous and apart.
inline void copy(double* to, const double* from, index n) {
  for (index b = 0; b < n; b += kBlock) {
    const index m = std::min(kBlock, n - b);
    if (all_plus_zero(from + b, m) && all_plus_zero(to + b, m)) continue;
    std::copy(from + b, from + b + m, to + b);
  }
}

// The same into a destination that holds +0.0 throughout, such as storage just acquired: the
// destination is not read, so its untouched pages are not even looked at.
inline void copy_into_zeros(double* to, const double* from, index n) {
  for (index b = 0; b < n; b += kBlock) {
    const index m = std::min(kBlock, n - b);
    if (!all_plus_zero(from + b, m)) std::copy(from + b, from + b + m, to + b);
  }
}

// x(1..n) := +0.0.
inline void clear(double* x, index n) { work::clear_sparingly(x, n); }

// The same for `elems` contiguous value elements, all four members.
inline void copy_members(const dv::Quad& to, const dv::CQuad& from, index elems, const dv::Dirs& k) {
  dv::for_each_member(to, from, elems, k, [](double* t, const double* f, index n) { copy(t, f, n); });
}
inline void copy_members_into_zeros(const dv::Quad& to, const dv::CQuad& from, index elems, const dv::Dirs& k) {
  dv::for_each_member(to, from, elems, k, [](double* t, const double* f, index n) { copy_into_zeros(t, f, n); });
}

// The same for one element of a quadruple.
inline void copy(const dv::Elem& z, const dv::CElem& a, const dv::Dirs& k) {
  sparing::copy_members(dv::Quad{z.v, z.d0, z.d, z.dd}, dv::CQuad{a.v, a.d0, a.d, a.dd}, 1, k);
}
inline void copy_into_zeros(const dv::Elem& z, const dv::CElem& a, const dv::Dirs& k) {
  copy_members_into_zeros(dv::Quad{z.v, z.d0, z.d, z.dd}, dv::CQuad{a.v, a.d0, a.d, a.dd}, 1, k);
}
// The same into an element that holds +0.0 in every member when the target is Target::zeros.
inline void copy(const dv::Elem& z, const dv::CElem& a, const dv::Dirs& k, Target target) {
  if (target == Target::zeros)
    copy_into_zeros(z, a, k);
  else
    sparing::copy(z, a, k);
}
inline void clear(const dv::Elem& z, const dv::Dirs& k) {
  const dv::Quad x{z.v, z.d0, z.d, z.dd};
  dv::for_each_member(x, x, 1, k, [](double* t, const double*, index n) { clear(t, n); });
}

// The three companions of `elems` value elements := +0.0.
inline void clear_companions(double* xd0, double* xd, double* xdd, index elems, const dv::Dirs& k) {
  clear(xdd, elems * k.mixed());
  clear(xd, elems * k.nbdirs);
  clear(xd0, elems * k.nbdirs0);
}

// The companion of element e in slice s := in(e), for e < count (dv::scatter_direction), storing
// only the entries that change.
inline void scatter_direction(const double* in, index count, double* companion, dv::DirectionSlice s) {
  for (index e = 0; e < count; ++e) {
    double& to = companion[s.offset + s.stride * e];
    if (std::bit_cast<std::uint64_t>(to) != std::bit_cast<std::uint64_t>(in[e])) to = in[e];
  }
}

}  // namespace sparing
