#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "capture.h"
#include "quad_testing.h"
#include "reduced_form.h"
#include "reference_algebra.h"
#include "work_storage.h"

namespace {

TEST(CopyW, ScattersTheTrailingColumnsAtTheEssentialColumns) {
  struct Case {
    std::string name;
    int qrows, ia, iq;
    std::vector<int> js;
  } cases[] = {
      {"one_row_after_a_shift", 2, 3, 1, {2, 3, 4}},
      {"two_rows_no_shift", 2, 3, 0, {1, 3, 4}},
      {"all_columns_essential", 3, 6, 1, {1, 2, 3, 4, 5, 6}},
      {"shifts_filled_every_row", 2, 3, 2, {2, 3, 4}},
      {"no_essential_column", 2, 0, 0, {}},
      {"fewer_columns_than_rows_left", 3, 2, 0, {2, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int qcols = 2 * c.qrows, nbdirs = 2, nbdirs0 = 3;
    std::mt19937 rng(c.ia * 10 + c.iq);
    TestQuad qmat(c.qrows * qcols, nbdirs, nbdirs0), wmat(c.ia * c.ia, nbdirs, nbdirs0);
    qmat.randomize(rng);
    wmat.randomize(rng);
    // Rows iq+1..qrows take the transposes of the last qrows − iq columns of W at the essential
    // columns, in every member; with more rows left than W has columns nothing is copied.
    const int nbig = c.qrows - c.iq;
    const TestQuad want = quadruple_of(qmat.elems, nbdirs, nbdirs0, [&](int q, int p) {
      std::vector<HD> out = qmat.hd_all(q, p);
      if (c.ia == 0 || nbig == 0 || nbig > c.ia) return out;
      const std::vector<HD> rows =
          ref::transpose(ref::block(wmat.hd_all(q, p), c.ia, 0, c.ia - nbig, c.ia, nbig), c.ia, nbig);
      for (int j = 0; j < c.ia; ++j)
        for (int i = 0; i < nbig; ++i) out[(c.iq + i) + c.qrows * (c.js[j] - 1)] = rows[i + nbig * j];
      return out;
    });
    COPY_W_DV(qmat.pv(), qmat.pd0(), qmat.pd(), qmat.pdd(), c.qrows, qcols, wmat.pv(), wmat.pd0(), wmat.pd(),
              wmat.pdd(), c.ia, c.iq, c.js.data(), nbdirs, nbdirs0);
    expect_same_quad(qmat, want);
  }
}

TEST(CopyW, TrailingColumnGoesToTheNextRowAndWithoutStorageQmatStays) {
  // qmat(2, 2..4) = (wmat(1, 3), wmat(2, 3), wmat(3, 3)); row 1 and qmat(2, 1) keep their values.
  std::vector<double> q(8, -1.0), w = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  const int js[3] = {2, 3, 4};
  COPY_W_DV(q.data(), nullptr, nullptr, nullptr, 2, 4, w.data(), nullptr, nullptr, nullptr, 3, 1, js, 0, 0);
  EXPECT_EQ(q, (std::vector<double>{-1, -1, -1, 7, -1, 8, -1, 9}));

  std::vector<double> untouched(8, -1.0);
  work::fail_acquisition_in(1);
  OutputCapture captured_out;
  COPY_W_DV(untouched.data(), nullptr, nullptr, nullptr, 2, 4, w.data(), nullptr, nullptr, nullptr, 3, 1, js, 0, 0);
  EXPECT_EQ(captured_out.text(), " **** IN COPY_W_DV():: COULD NOT ALLOCATE MEMORY ****\r\n");
  work::fail_acquisition_in(0);
  EXPECT_EQ(untouched, std::vector<double>(8, -1.0));
}

struct Reduced {
  TestQuad cofb;
  int info = 7;
};

Reduced run_reduced_form(const TestQuad& qmat, int neq) {
  Reduced r{TestQuad(neq * neq, qmat.nbdirs, qmat.nbdirs0)};
  r.cofb.fill(std::nan(""));
  reduced_form_d(qmat.v.data(), qmat.d0.data(), qmat.d.data(), qmat.dd.data(), neq, 2 * neq, neq, r.cofb.pv(),
                 r.cofb.pd0(), r.cofb.pd(), r.cofb.pdd(), r.info, qmat.nbdirs, qmat.nbdirs0);
  return r;
}

TEST(ReducedForm, CompanionsOfMinusQRInverseTimesQL) {
  for (auto [neq, nbdirs, nbdirs0] :
       {std::tuple{3, 2, 3}, std::tuple{2, 0, 2}, std::tuple{4, 3, 0}, std::tuple{1, 1, 1}}) {
    std::mt19937 rng(neq);
    TestQuad qmat(neq * 2 * neq, nbdirs, nbdirs0);
    qmat.randomize(rng);
    for (int i = 0; i < neq; ++i) qmat.v[i + neq * (neq + i)] += 3.0;  // QR well conditioned
    const Reduced r = run_reduced_form(qmat, neq);
    EXPECT_EQ(r.info, 0);
    expect_companions(
        r.cofb,
        [&](int q, int p) {
          const std::vector<HD> all = qmat.hd_all(q, p);
          std::vector<HD> ql(all.begin(), all.begin() + neq * neq), qr(all.begin() + neq * neq, all.end());
          for (HD& x : qr) x = -x;
          return ref::solve(qr, ql, neq, neq);
        },
        1e-12);
  }
}

TEST(ReducedForm, ScalarModelsAndSingularQR) {
  TestQuad qmat(2, 1, 1);
  qmat.v = {2, -4};
  qmat.d0 = {0.5, 0.25};
  qmat.d = {1, 0};
  qmat.dd = {3, 0};
  Reduced r = run_reduced_form(qmat, 1);
  EXPECT_EQ(r.info, 0);
  EXPECT_EQ(r.cofb.v[0], 0.5);

  qmat.v = {1, 0};  // QR exactly singular: cofb keeps QL with its companions
  r = run_reduced_form(qmat, 1);
  EXPECT_EQ(r.info, 1);
  EXPECT_EQ(r.cofb.v[0], 1.0);
  EXPECT_EQ(r.cofb.d0[0], 0.5);
  EXPECT_EQ(r.cofb.d[0], 1.0);
  EXPECT_EQ(r.cofb.dd[0], 3.0);
}

TEST(ReducedForm, StorageFailureReportsAndZeroesTheMixedCompanion) {
  for (int fail_at : {1, 5}) {  // the qrneg quadruple, the pivot indices
    TestQuad qmat(8, 2, 2);
    std::mt19937 rng(1);
    qmat.randomize(rng);
    work::fail_acquisition_in(fail_at);
    OutputCapture captured_out;
    const Reduced r = run_reduced_form(qmat, 2);
    EXPECT_EQ(captured_out.text(), " \r\n ***In reduced_form_d: Could not allocate memeory***\r\n");
    work::fail_acquisition_in(0);
    EXPECT_EQ(r.info, -1);
    for (double x : r.cofb.dd) EXPECT_EQ(x, 0.0);
    EXPECT_TRUE(std::isnan(r.cofb.v[0]));
  }
}

// As many rows left as essential columns: all of wmat is copied, transposed. Worked by hand, with
// qmat's other entries −1 and the companions of wmat 10, 100 and 1000 times its values.
TEST(CopyW, RowsLeftEqualToTheEssentialColumnsTakeAllOfW) {
  struct Case {
    std::string name;
    int ia, iq;
    std::vector<int> js;
    std::vector<double> wmat, qmat;  // qmat 2 × 4 after the call
  } cases[] = {
      {"two_rows_two_columns", 2, 0, {2, 4}, {1, 2, 3, 4}, {-1, -1, 1, 3, -1, -1, 2, 4}},
      {"one_row_one_column", 1, 1, {3}, {5}, {-1, -1, -1, -1, -1, 5, -1, -1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestQuad w(c.ia * c.ia, 1, 1), q(8, 1, 1);
    w.v = c.wmat;
    for (std::size_t e = 0; e < c.wmat.size(); ++e) {
      w.d0[e] = 10 * c.wmat[e];
      w.d[e] = 100 * c.wmat[e];
      w.dd[e] = 1000 * c.wmat[e];
    }
    q.fill(-1.0);
    COPY_W_DV(q.pv(), q.pd0(), q.pd(), q.pdd(), 2, 4, w.pv(), w.pd0(), w.pd(), w.pdd(), c.ia, c.iq, c.js.data(), 1, 1);
    TestQuad want(8, 1, 1);
    for (std::size_t e = 0; e < c.qmat.size(); ++e) {
      const bool copied = c.qmat[e] != -1;
      want.v[e] = c.qmat[e];
      want.d0[e] = copied ? 10 * c.qmat[e] : -1;
      want.d[e] = copied ? 100 * c.qmat[e] : -1;
      want.dd[e] = copied ? 1000 * c.qmat[e] : -1;
    }
    expect_same_quad(q, want);
  }
}

// Told which elements of qmat hold +0.0 in every member (all of them, or some), reduced_form_d forms
// the cofb it forms untold, bit for bit, whatever cofb held (the marked elements are not read: they
// hold NaN in the copy it is given). COPY_W_DV clears the marks of the elements it writes.
TEST(ReducedForm, AQmatOfKnownZerosGivesThePlainResult) {
  const int neq = 4, qrows = neq, qcols = 2 * neq;
  for (int every : {1, 2}) {
    SCOPED_TRACE(every);
    std::mt19937 rng(3);
    TestQuad qmat(qrows * qcols, 2, 3);
    qmat.randomize(rng);
    for (int i = 0; i < neq; ++i) qmat.v[i + neq * (neq + i)] += 3.0;
    for (int e = 0; e < qrows * qcols; ++e)
      if (e % 3 == 1) qmat.zero_element(e);
    const Reduced plain = run_reduced_form(qmat, neq);
    dv::ZeroMask mask = plus_zero_mask(qmat, every);
    ASSERT_TRUE(mask.any_zero());
    TestQuad unread = qmat;
    for (int e = 0; e < qrows * qcols; ++e)
      if (mask.zero[e]) unread.v[e] = std::nan("");
    Reduced told{TestQuad(neq * neq, 2, 3)};
    told.cofb.fill(std::nan(""));
    reduced_form_d(unread.pv(), unread.pd0(), unread.pd(), unread.pdd(), qrows, qcols, neq, told.cofb.pv(),
                   told.cofb.pd0(), told.cofb.pd(), told.cofb.pdd(), told.info, 2, 3, mask);
    EXPECT_EQ(told.info, plain.info);
    expect_same_quad(told.cofb, plain.cofb);

    // W's rows written at the essential columns lose their marks; the other marks still hold.
    TestQuad wmat(3 * 3, 2, 3);
    wmat.randomize(rng);
    const int js[3] = {2, 5, 7};
    COPY_W_DV(qmat.pv(), qmat.pd0(), qmat.pd(), qmat.pdd(), qrows, qcols, wmat.pv(), wmat.pd0(), wmat.pd(), wmat.pdd(),
              3, 1, js, 2, 3, mask);
    expect_marks_hold(mask, qmat);
  }
}

}  // namespace
