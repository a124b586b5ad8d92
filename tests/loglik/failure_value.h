// The failure value of the likelihood: LIKEL_FAIL with every derivative +0.0, bit for bit (−0.0
// and +0.0 differ, the filter returns both, and a plain comparison does not tell them apart).
#pragma once

#include <gtest/gtest.h>

#include "kalman_filter.h"
#include "quad_testing.h"

// `r` has the members likel, grd and grdd.
template <class Result>
void expect_failure_value(const Result& r) {
  EXPECT_TRUE(same_bits(r.likel, LIKEL_FAIL)) << r.likel;
  for (double x : r.grd) EXPECT_TRUE(same_bits(x, 0.0)) << x;
  for (double x : r.grdd) EXPECT_TRUE(same_bits(x, 0.0)) << x;
}
