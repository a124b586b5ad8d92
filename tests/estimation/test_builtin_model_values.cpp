// Minus the log-likelihood of the built-in model on the bundled example data, with its gradient
// and matrix of second derivatives, pinned at two parameter vectors.
//
// Nothing else holds the 333 coefficients of the built-in model as typed: a constant off by one
// unit in the last place leaves every structural test of H green. The whole chain from H to the
// filter is deterministic here (reference BLAS and LAPACK linked statically, no fused
// multiply-add, and every value of a kernel equal to that of its reference routine), so these
// figures change only when the model's table changes. The value is pinned bit for bit. The
// derivatives are pinned to 1e-13 of their largest entry: faster derivative formulas may add their
// terms in another order, while a mistyped constant moves them by far more than that.
//
// After a deliberate change of the table, and only then, regenerate the pinned figures by running
// this test with BUILTIN_MODEL_VALUES_OUT naming the table to write, from the top of the checkout:
//   BUILTIN_MODEL_VALUES_OUT=tests/estimation/builtin_model_values.inc build/tests/estimation/estimation_tests
//   --gtest_filter='BuiltinModelValues.*'
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "capture.h"
#include "compute_hmat_dv_dv.h"
#include "heap_peak.h"
#include "kalman_filter.h"
#include "likelihood.h"
#include "quad.h"
#include "zem_dv_dv.h"

namespace {

constexpr int kNeq = 96, kParams = 16, kHessian = kParams * kParams;

struct Pinned {
  double likel;
  double grad[kParams];
  double hess[kHessian];  // (first-set direction, second-set direction), column-major
};

const Pinned kPinned[] = {
#include "builtin_model_values.inc"
};

// The vector the example data were simulated at, and one away from it in every component.
const std::vector<double> kParameterVectors[] = {
    {0.8, 0.7, 0.6, 0.5, 0.9, 0.75, 0.9, 0.8, 1.5, 2.0, 1.2, 1.1, 0.7, 0.6, 0.5, 0.85},
    {0.72, 0.81, 0.53, 0.58, 0.84, 0.66, 0.83, 0.71, 1.7, 2.3, 1.05, 1.27, 0.62, 0.67, 0.43, 0.78},
};

// The bundled example: names as 20-character fields, the data column-major (nobs × nper).
struct Example {
  std::string endog, errlist, observed;
  int nerr = 0, nobs = 0, nper = 0;
  std::vector<double> data;
};

std::vector<std::string> words(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

std::string fields(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) out += n + std::string(NAME_LENGTH - n.size(), ' ');
  return out;
}

Example bundled_example() {
  const std::filesystem::path folder = std::filesystem::path(__FILE__).parent_path() / "../../examples";
  Example ex;
  const auto shocks = words(folder / "shock_names.txt"), observed = words(folder / "observed_names.txt");
  ex.endog = fields(words(folder / "endogenous_names.txt"));
  ex.errlist = fields(shocks);
  ex.observed = fields(observed);
  ex.nerr = int(shocks.size());
  ex.nobs = int(observed.size());
  std::ifstream in(folder / "observations.txt");
  std::vector<std::vector<double>> rows;
  for (std::string line; std::getline(in, line);) {
    std::istringstream s(line);
    rows.emplace_back();
    for (double x; s >> x;) rows.back().push_back(x);
  }
  if (rows.empty()) return ex;
  ex.nper = int(rows[0].size());
  for (int t = 0; t < ex.nper; ++t)
    for (const auto& row : rows) ex.data.push_back(row.at(t));
  return ex;
}

struct Evaluation {
  double likel = 0.0;
  std::vector<double> grad, hess;
};

// H from the built-in model along identity seeds of ndirs directions in both sets.
struct Hmat {
  std::vector<double> v, d0, d, dd;
};

Hmat builtin_hmat(const std::vector<double>& pval, int ndirs) {
  const std::size_t elems = std::size_t(kNeq) * 3 * kNeq;
  std::vector<double> seeds(std::size_t(ndirs) * kParams, 0.0);
  for (int i = 0; i < ndirs; ++i) seeds[i + std::size_t(ndirs) * i] = 1.0;
  Hmat h{std::vector<double>(elems), std::vector<double>(elems * ndirs), std::vector<double>(elems * ndirs),
         std::vector<double>(elems * ndirs * ndirs)};
  COMPUTE_HMAT_DV_DV(h.v.data(), h.d0.data(), h.d.data(), h.dd.data(), kNeq, 3 * kNeq, pval.data(), seeds.data(),
                     seeds.data(), kParams, ndirs, ndirs);
  return h;
}

void run_likelihood(const Example& ex, const Hmat& h, int ndirs, Evaluation& e) {
  Likelihood(e.likel, e.grad.data(), e.hess.data(), ex.endog.data(), kNeq, ex.errlist.data(), ex.nerr,
             ex.observed.data(), ex.nobs, ex.data.data(), ex.nper, h.v.data(), h.d0.data(), h.d.data(), h.dd.data(),
             kNeq, 3 * kNeq, 1, 1, kNeq, 0, ndirs, ndirs);
}

// The likelihood at pval with no presample periods.
Evaluation evaluate(const Example& ex, const std::vector<double>& pval, int ndirs) {
  const Hmat h = builtin_hmat(pval, ndirs);
  Evaluation e;
  e.grad.assign(ndirs, 0.0);
  e.hess.assign(std::size_t(ndirs) * ndirs, 0.0);
  OutputCapture quiet;  // each call writes its value
  run_likelihood(ex, h, ndirs, e);
  quiet.text();
  return e;
}

std::string hex(double x) {
  char s[40];
  std::snprintf(s, sizeof s, "%a", x);
  return s;
}

// One entry of the table of pinned figures, in the form of builtin_model_values.inc.
void write_table_entry(std::FILE* out, const Evaluation& e) {
  auto list = [&](const std::vector<double>& x) {
    for (std::size_t i = 0; i < x.size(); ++i)
      std::fprintf(out, "%s%s", i == 0 ? "" : i % 4 ? ", " : ",\n      ", hex(x[i]).c_str());
  };
  std::fprintf(out, "    {%s,\n     {", hex(e.likel).c_str());
  list(e.grad);
  std::fprintf(out, "},\n     {");
  list(e.hess);
  std::fprintf(out, "}},\n");
}

// Every entry within tol times the largest magnitude of the pinned ones.
void expect_close_to_largest(const std::vector<double>& got, const double* want, int n, double tol,
                             const std::string& what) {
  double largest = 0.0;
  for (int i = 0; i < n; ++i) largest = std::max(largest, std::fabs(want[i]));
  for (int i = 0; i < n; ++i)
    EXPECT_LE(std::fabs(got[i] - want[i]), tol * largest)
        << what << " " << i << ": " << hex(got[i]) << " pinned " << hex(want[i]);
}

TEST(BuiltinModelValues, PinnedOnTheBundledData) {
  const Example ex = bundled_example();
  ASSERT_EQ(ex.nobs, 6);
  ASSERT_EQ(ex.nper, 120);
  std::FILE* regenerated = nullptr;
  if (const char* path = std::getenv("BUILTIN_MODEL_VALUES_OUT")) {
    regenerated = std::fopen(path, "w");
    ASSERT_NE(regenerated, nullptr) << path;
    std::fprintf(regenerated, "// Written by test_builtin_model_values.cpp, which says when and how.\n");
  }
  for (std::size_t v = 0; v < std::size(kParameterVectors); ++v) {
    SCOPED_TRACE(testing::Message() << "parameter vector " << v + 1);
    const Evaluation full = evaluate(ex, kParameterVectors[v], kParams);
    if (regenerated) {
      write_table_entry(regenerated, full);
      continue;
    }
    ASSERT_LT(full.likel, LIKEL_FAIL);
    EXPECT_EQ(hex(full.likel), hex(kPinned[v].likel));
    // The value does not depend on the derivatives asked for.
    EXPECT_EQ(hex(evaluate(ex, kParameterVectors[v], 0).likel), hex(kPinned[v].likel));
    expect_close_to_largest(full.grad, kPinned[v].grad, kParams, 1e-13, "gradient");
    expect_close_to_largest(full.hess, kPinned[v].hess, kHessian, 1e-13, "second derivative");
  }
  if (regenerated) std::fclose(regenerated);
}

// The work storage the solution and the likelihood hold on the built-in model lies between the
// two bounds of their size functions. The model's companion matrix is small once its inessential
// columns are gone, so the storage held is close to what every call holds, and far below the
// most any data could ask for.
TEST(BuiltinModelValues, WorkStorageLiesBetweenItsBounds) {
  const Example ex = bundled_example();
  for (int ndirs : {0, 4, 8}) {
    SCOPED_TRACE(testing::Message() << ndirs << " directions");
    const Hmat h = builtin_hmat(kParameterVectors[0], ndirs);
    Evaluation e;
    e.grad.assign(ndirs, 0.0);
    e.hess.assign(std::size_t(ndirs) * ndirs, 0.0);
    OutputCapture quiet;
    const std::size_t likelihood = heap_peak::growth_of([&] { run_likelihood(ex, h, ndirs, e); });
    std::vector<double> cofb(kNeq * kNeq), cofbd0(cofb.size() * ndirs), cofbd(cofbd0.size()),
        cofbdd(cofbd0.size() * ndirs);
    int info = 0;
    const std::size_t solution = heap_peak::growth_of([&] {
      ZEM_DV_DV(h.v.data(), h.d0.data(), h.d.data(), h.dd.data(), kNeq, 1, 1, cofb.data(), cofbd0.data(), cofbd.data(),
                cofbdd.data(), likelihood_constants::condn, likelihood_constants::uprbnd, info, ndirs, ndirs);
    });
    quiet.text();
    ASSERT_EQ(hex(e.likel), hex(kPinned[0].likel));
    ASSERT_EQ(info, 0);
    struct Bounds {
      const char* what;
      std::size_t held, least, most;
    };
    const Bounds bounds[] = {
        {"solution", solution, zem_dv_dv_work_bytes(kNeq, ndirs, ndirs, work::Extent::least),
         zem_dv_dv_work_bytes(kNeq, ndirs, ndirs)},
        {"likelihood", likelihood, likelihood_work_bytes(kNeq, ex.nerr, ex.nobs, ndirs, ndirs, work::Extent::least),
         likelihood_work_bytes(kNeq, ex.nerr, ex.nobs, ndirs, ndirs)},
    };
    for (const Bounds& b : bounds) {
      EXPECT_LE(b.least, b.held) << b.what;
      EXPECT_LE(b.held, b.most) << b.what;
      // Beyond the lower bound: beside the companion matrix's construction a block of the lead
      // block's order that the numeric shifts gave back and the solution's reuse scope keeps (where
      // it is page-mapped), and a kernel's scratch: 6 to 10% of the storage with 4 and 8
      // directions, within 12.5%; without them the Schur step of the small essential block (17%,
      // within 20%).
      EXPECT_LE(b.held, b.least + b.least / (ndirs > 0 ? 8 : 5)) << b.what;
    }
  }
}

// H written into zeros with its known zeros, as the gateway makes it, gives the model solution and
// the likelihood told those zeros the same bits as untold: every member of the reduced form, the
// value, the gradient and the second derivatives.
TEST(BuiltinModelValues, KnownZerosOfHGiveThePlainResult) {
  const Example ex = bundled_example();
  for (int ndirs : {0, 3}) {
    SCOPED_TRACE(testing::Message() << ndirs << " directions");
    const Hmat plain_h = builtin_hmat(kParameterVectors[1], ndirs);
    Hmat h{std::vector<double>(plain_h.v.size()), std::vector<double>(plain_h.d0.size()),
           std::vector<double>(plain_h.d.size()), std::vector<double>(plain_h.dd.size())};
    std::vector<double> seeds(std::size_t(ndirs) * kParams, 0.0);
    for (int i = 0; i < ndirs; ++i) seeds[i + std::size_t(ndirs) * i] = 1.0;
    dv::ZeroMask known;
    COMPUTE_HMAT_DV_DV(h.v.data(), h.d0.data(), h.d.data(), h.dd.data(), kNeq, 3 * kNeq, kParameterVectors[1].data(),
                       seeds.data(), seeds.data(), kParams, ndirs, ndirs, sparing::Target::zeros, &known);
    ASSERT_TRUE(known.any_zero());

    const std::size_t square = std::size_t(kNeq) * kNeq;
    auto cofb = [&] {
      return std::vector<std::vector<double>>{std::vector<double>(square), std::vector<double>(square * ndirs),
                                              std::vector<double>(square * ndirs),
                                              std::vector<double>(square * ndirs * ndirs)};
    };
    std::vector<std::vector<double>> plain_b = cofb(), known_b = cofb();
    int plain_info = -5, known_info = -5;
    OutputCapture quiet;
    ZEM_DV_DV(plain_h.v.data(), plain_h.d0.data(), plain_h.d.data(), plain_h.dd.data(), kNeq, 1, 1, plain_b[0].data(),
              plain_b[1].data(), plain_b[2].data(), plain_b[3].data(), likelihood_constants::condn,
              likelihood_constants::uprbnd, plain_info, ndirs, ndirs);
    ZEM_DV_DV(h.v.data(), h.d0.data(), h.d.data(), h.dd.data(), kNeq, 1, 1, known_b[0].data(), known_b[1].data(),
              known_b[2].data(), known_b[3].data(), likelihood_constants::condn, likelihood_constants::uprbnd,
              known_info, ndirs, ndirs, known);
    EXPECT_EQ(known_info, plain_info);
    for (int m = 0; m < 4; ++m)
      for (std::size_t i = 0; i < plain_b[m].size(); ++i)
        ASSERT_EQ(hex(known_b[m][i]), hex(plain_b[m][i])) << "member " << m << ", entry " << i;

    Evaluation plain, told;
    for (Evaluation* e : {&plain, &told}) {
      e->grad.assign(ndirs, 0.0);
      e->hess.assign(std::size_t(ndirs) * ndirs, 0.0);
    }
    run_likelihood(ex, plain_h, ndirs, plain);
    Likelihood(told.likel, told.grad.data(), told.hess.data(), ex.endog.data(), kNeq, ex.errlist.data(), ex.nerr,
               ex.observed.data(), ex.nobs, ex.data.data(), ex.nper, h.v.data(), h.d0.data(), h.d.data(), h.dd.data(),
               kNeq, 3 * kNeq, 1, 1, kNeq, 0, ndirs, ndirs, known);
    quiet.text();
    EXPECT_EQ(hex(told.likel), hex(plain.likel));
    for (int i = 0; i < ndirs; ++i) EXPECT_EQ(hex(told.grad[i]), hex(plain.grad[i])) << i;
    for (std::size_t i = 0; i < plain.hess.size(); ++i) EXPECT_EQ(hex(told.hess[i]), hex(plain.hess[i])) << i;
  }
}

}  // namespace
