// Test support for quadruples: random fill, hyper-dual views of one (q, p) pair, and comparison
// of a routine's companions with a hyper-dual evaluation of a reference algorithm.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "hyperdual.h"
#include "operand.h"
#include "quad.h"

// A quadruple of `elems` value elements with nbdirs (p) and nbdirs0 (q) directions.
struct TestQuad {
  int elems = 0, nbdirs = 0, nbdirs0 = 0;
  std::vector<double> v, d0, d, dd;

  TestQuad() = default;
  TestQuad(int elems_, int nbdirs_, int nbdirs0_)
      : elems(elems_),
        nbdirs(nbdirs_),
        nbdirs0(nbdirs0_),
        v(elems_),
        d0(std::size_t(elems_) * nbdirs0_),
        d(std::size_t(elems_) * nbdirs_),
        dd(std::size_t(elems_) * nbdirs0_ * nbdirs_) {}

  void randomize(std::mt19937& rng, double lo = -1, double hi = 1) {
    std::uniform_real_distribution<double> u(lo, hi);
    for (auto* a : {&v, &d0, &d, &dd})
      for (double& x : *a) x = u(rng);
  }
  void fill(double x) {
    for (auto* a : {&v, &d0, &d, &dd}) std::fill(a->begin(), a->end(), x);
  }
  double* pv() { return v.data(); }
  double* pd0() { return d0.data(); }
  double* pd() { return d.data(); }
  double* pdd() { return dd.data(); }
  // Element e exactly zero in every member.
  void zero_element(int e) {
    v[e] = 0.0;
    std::fill_n(d0.begin() + std::size_t(nbdirs0) * e, nbdirs0, 0.0);
    std::fill_n(d.begin() + std::size_t(nbdirs) * e, nbdirs, 0.0);
    std::fill_n(dd.begin() + std::size_t(nbdirs0) * nbdirs * e, nbdirs0 * nbdirs, 0.0);
  }
  // Every member of element e multiplied by f.
  void scale_element(int e, double f) {
    v[e] *= f;
    for (std::size_t x = 0; x < std::size_t(nbdirs0); ++x) d0[std::size_t(nbdirs0) * e + x] *= f;
    for (std::size_t x = 0; x < std::size_t(nbdirs); ++x) d[std::size_t(nbdirs) * e + x] *= f;
    for (std::size_t x = 0; x < std::size_t(nbdirs0) * nbdirs; ++x) dd[std::size_t(nbdirs0) * nbdirs * e + x] *= f;
  }
  dv::Quad quad() { return {v.data(), d0.data(), d.data(), dd.data()}; }
  dv::CQuad cquad() const { return {v.data(), d0.data(), d.data(), dd.data()}; }

  // Element e seen along first-set direction q and second-set direction p (−1: that set absent).
  HD hd(int e, int q, int p) const {
    HD h(v[e]);
    if (q >= 0) h.e1 = d0[std::size_t(q) + std::size_t(nbdirs0) * e];
    if (p >= 0) h.e2 = d[std::size_t(p) + std::size_t(nbdirs) * e];
    if (q >= 0 && p >= 0)
      h.e12 = dd[std::size_t(q) + std::size_t(nbdirs0) * (std::size_t(p) + std::size_t(nbdirs) * e)];
    return h;
  }
  std::vector<HD> hd_all(int q, int p) const {
    std::vector<HD> out(elems);
    for (int e = 0; e < elems; ++e) out[e] = hd(e, q, p);
    return out;
  }
  // Element e at the point s along direction q and t along direction p (−1: none) of the bilinear
  // family whose derivatives at 0 are the companions: v + s·d0(q) + t·d(p) + s·t·dd(q, p).
  double bilinear_at(int e, int q, double s, int p, double t) const {
    const HD h = hd(e, q, p);
    return h.v + s * h.e1 + t * h.e2 + s * t * h.e12;
  }
};

// The quadruple of `elems` elements whose members are the parts of a hyper-dual evaluation:
// `evaluate(q, p)` returns the elements seen along first-set direction q and second-set
// direction p (−1: that set absent).
template <class Evaluate>
TestQuad quadruple_of(int elems, int nbdirs, int nbdirs0, const Evaluate& evaluate) {
  TestQuad x(elems, nbdirs, nbdirs0);
  for (int q = -1; q < nbdirs0; ++q)
    for (int p = -1; p < nbdirs; ++p) {
      const std::vector<HD> h = evaluate(q, p);
      for (int e = 0; e < elems; ++e) {
        const std::size_t se = std::size_t(e);
        if (q < 0 && p < 0) x.v[se] = h[se].v;
        if (q >= 0 && p < 0) x.d0[std::size_t(q) + std::size_t(nbdirs0) * se] = h[se].e1;
        if (q < 0 && p >= 0) x.d[std::size_t(p) + std::size_t(nbdirs) * se] = h[se].e2;
        if (q >= 0 && p >= 0)
          x.dd[std::size_t(q) + std::size_t(nbdirs0) * (std::size_t(p) + std::size_t(nbdirs) * se)] = h[se].e12;
      }
    }
  return x;
}

// Bitwise equality of two doubles (NaN equal to NaN of the same bits, −0.0 apart from +0.0).
inline bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// `count` doubles from a and from b the same bit for bit; no pointer is read when count is 0 (the
// companions of an empty direction set have no storage).
inline bool same_range(const double* a, const double* b, std::size_t count) {
  return count == 0 || std::memcmp(a, b, count * sizeof(double)) == 0;
}

// Every member of element e the same in two quadruples of the same shape, bit for bit.
inline bool same_element(const TestQuad& x, const TestQuad& y, int e) {
  const std::size_t nm = std::size_t(x.nbdirs) * x.nbdirs0;
  auto same = [](const std::vector<double>& a, const std::vector<double>& b, std::size_t from, std::size_t count) {
    return same_range(a.data() + from, b.data() + from, count);
  };
  return same(x.v, y.v, e, 1) && same(x.d0, y.d0, std::size_t(x.nbdirs0) * e, x.nbdirs0) &&
         same(x.d, y.d, std::size_t(x.nbdirs) * e, x.nbdirs) && same(x.dd, y.dd, nm * e, nm);
}

// Whether every member of element e holds +0.0 (its bits all clear).
inline bool plus_zero_element(const TestQuad& x, int e) {
  const std::size_t nm = std::size_t(x.nbdirs) * x.nbdirs0;
  auto clear = [](const std::vector<double>& a, std::size_t from, std::size_t count) {
    for (std::size_t i = from; i < from + count; ++i)
      if (std::signbit(a[i]) || a[i] != 0.0) return false;
    return true;
  };
  return clear(x.v, e, 1) && clear(x.d0, std::size_t(x.nbdirs0) * e, x.nbdirs0) &&
         clear(x.d, std::size_t(x.nbdirs) * e, x.nbdirs) && clear(x.dd, nm * e, nm);
}

// A mask of the elements of x that hold +0.0 in every member: all of them, or (every > 1) only every
// `every`-th, as a caller that knows some of its zeros has it.
inline dv::ZeroMask plus_zero_mask(const TestQuad& x, int every = 1) {
  dv::ZeroMask mask;
  mask.zero.assign(std::size_t(x.elems), 0);
  int found = 0;
  for (int e = 0; e < x.elems; ++e)
    if (plus_zero_element(x, e) && found++ % every == 0) mask.zero[std::size_t(e)] = 1;
  return mask;
}

// Expects every element the mask marks to hold +0.0 in every member of x.
inline void expect_marks_hold(const dv::ZeroMask& mask, const TestQuad& x) {
  ASSERT_EQ(mask.zero.size(), std::size_t(x.elems));
  for (int e = 0; e < x.elems; ++e)
    if (mask.zero[std::size_t(e)] && !plus_zero_element(x, e)) {
      ADD_FAILURE() << "element " << e << " is marked but does not hold +0.0 throughout";
      return;
    }
}

// The marks of n elements of storage just acquired: all set when it holds +0.0 (zeros), else none.
inline dv::ZeroMask marks_as_acquired(std::size_t n, bool zeros) {
  dv::ZeroMask mask;
  mask.zero.assign(n, zeros ? 1 : 0);
  return mask;
}

// Every member of two quadruples the same, bit for bit.
inline bool same_quads(const TestQuad& x, const TestQuad& y) {
  auto same = [](const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() && same_range(a.data(), b.data(), a.size());
  };
  return same(x.v, y.v) && same(x.d0, y.d0) && same(x.d, y.d) && same(x.dd, y.dd);
}

// The same, as a test expectation that names the first differing element of each member.
inline void expect_same_quad(const TestQuad& got, const TestQuad& want) {
  auto compare = [](const char* member, const std::vector<double>& g, const std::vector<double>& w) {
    ASSERT_EQ(g.size(), w.size()) << member;
    for (std::size_t e = 0; e < g.size(); ++e)
      if (!same_bits(g[e], w[e])) {
        ADD_FAILURE() << member << " element " << e << ": " << g[e] << " where " << w[e] << " was expected";
        return;
      }
  };
  compare("value", got.v, want.v);
  compare("d0", got.d0, want.d0);
  compare("d", got.d, want.d);
  compare("dd", got.dd, want.dd);
}

// A shift told the known zeros of hw and qmat (hw_mask, q_mask) leaves both as it leaves them untold,
// bit for bit, and every mark still holds for what it left.
inline void expect_told_zeros_change_nothing(const TestQuad& told_hw, const TestQuad& plain_hw, const TestQuad& told_q,
                                             const TestQuad& plain_q, const dv::ZeroMask& hw_mask,
                                             const dv::ZeroMask& q_mask) {
  expect_same_quad(told_q, plain_q);
  expect_same_quad(told_hw, plain_hw);
  expect_marks_hold(hw_mask, told_hw);
  expect_marks_hold(q_mask, told_q);
}

// Expects every companion of got within rel of the largest entry of want's same member (d0, d,
// dd, named after `name`); returns the largest deviation found relative to that entry. The first
// entry out of bounds of each member is reported.
inline double expect_companions_near_largest(const TestQuad& got, const TestQuad& want, double rel,
                                             const std::string& name) {
  double worst = 0.0;
  auto compare = [&](const std::string& member, const std::vector<double>& g, const std::vector<double>& w) {
    double scale = 0.0;
    for (double e : w) scale = std::max(scale, std::fabs(e));
    for (std::size_t e = 0; e < w.size(); ++e) {
      const double deviation = std::fabs(g[e] - w[e]);
      if (scale > 0.0) worst = std::max(worst, deviation / scale);
      if (!(deviation <= rel * scale)) {
        ADD_FAILURE() << member << " entry " << e << ": " << g[e] << " where " << w[e] << " (largest " << scale << ")";
        return;
      }
    }
  };
  compare(name + "d0", got.d0, want.d0);
  compare(name + "d", got.d, want.d);
  compare(name + "dd", got.dd, want.dd);
  return worst;
}

inline bool close_rel(double got, double want, double tol) {
  if (std::isnan(want)) return std::isnan(got);
  return std::fabs(got - want) <= tol * std::max(1.0, std::fabs(want));
}

// Runs `reference(q, p)` (which returns the hyper-dual outputs, one per element of `got`) for
// every direction pair, including the pure first-set (p = −1) and second-set (q = −1) passes,
// and compares every member of `got` with it.
inline void expect_companions(const TestQuad& got, const std::function<std::vector<HD>(int q, int p)>& reference,
                              double tol = 1e-13) {
  auto check = [&](int q, int p) {
    const std::vector<HD> want = reference(q, p);
    ASSERT_EQ(int(want.size()), got.elems);
    for (int e = 0; e < got.elems; ++e) {
      const HD g = got.hd(e, q, p);
      EXPECT_TRUE(close_rel(g.v, want[e].v, tol)) << "value e=" << e << " got " << g.v << " want " << want[e].v;
      if (q >= 0) {
        EXPECT_TRUE(close_rel(g.e1, want[e].e1, tol))
            << "d0 e=" << e << " q=" << q << " got " << g.e1 << " want " << want[e].e1;
      }
      if (p >= 0) {
        EXPECT_TRUE(close_rel(g.e2, want[e].e2, tol))
            << "d e=" << e << " p=" << p << " got " << g.e2 << " want " << want[e].e2;
      }
      if (q >= 0 && p >= 0) {
        EXPECT_TRUE(close_rel(g.e12, want[e].e12, tol))
            << "dd e=" << e << " q=" << q << " p=" << p << " got " << g.e12 << " want " << want[e].e12;
      }
    }
  };
  if (got.nbdirs0 == 0 && got.nbdirs == 0) check(-1, -1);
  for (int q = 0; q < got.nbdirs0; ++q) {
    if (got.nbdirs == 0) check(q, -1);
    for (int p = 0; p < got.nbdirs; ++p) check(q, p);
  }
  if (got.nbdirs0 == 0)
    for (int p = 0; p < got.nbdirs; ++p) check(-1, p);
}

// ---- Non-finite data: NaN where the reference gives NaN, the same infinity where it gives one ----

// A value of a kernel against the reference routine's: the same bits, or a NaN for a NaN (the
// payload of a NaN is not part of the arithmetic).
inline bool same_value(double got, double want) { return std::isnan(want) ? std::isnan(got) : same_bits(got, want); }

// A companion against its hyper-dual reference: NaN for NaN, the same infinity, finite values close.
inline bool agrees(double got, double want) {
  if (std::isnan(want)) return std::isnan(got);
  if (std::isinf(want)) return got == want;
  return std::isfinite(got) && close_rel(got, want, 1e-13);
}

inline void expect_values(const std::vector<double>& got, const std::vector<double>& want, const std::string& what) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t e = 0; e < got.size(); ++e)
    EXPECT_TRUE(same_value(got[e], want[e])) << what << ": value " << e << " is " << got[e] << ", want " << want[e];
}

// Every companion of got against reference(q, p), one direction pair at a time.
inline void expect_companions_agree(const TestQuad& got, const std::function<std::vector<HD>(int, int)>& reference,
                                    const std::string& what) {
  for (int q = -1; q < got.nbdirs0; ++q)
    for (int p = -1; p < got.nbdirs; ++p) {
      if (q < 0 && p < 0) continue;
      const std::vector<HD> want = reference(q, p);
      for (int e = 0; e < got.elems; ++e) {
        const HD g = got.hd(e, q, p);
        if (q >= 0) {
          EXPECT_TRUE(agrees(g.e1, want[e].e1))
              << what << ": d0 " << e << " q " << q << " is " << g.e1 << ", want " << want[e].e1;
        }
        if (p >= 0) {
          EXPECT_TRUE(agrees(g.e2, want[e].e2))
              << what << ": d " << e << " p " << p << " is " << g.e2 << ", want " << want[e].e2;
        }
        if (q >= 0 && p >= 0) {
          EXPECT_TRUE(agrees(g.e12, want[e].e12))
              << what << ": dd " << e << " q " << q << " p " << p << " is " << g.e12 << ", want " << want[e].e12;
        }
      }
    }
}
