// Checks of the illegal-argument reports: which routine name and position a call reported, the
// line it printed, and that it left its outputs as they were.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "capture.h"
#include "quad_testing.h"
#include "xerbla.h"

// Records every report made on this thread while it lives.
class ReportRecorder : public IllegalArgumentObserver {
 public:
  struct Report {
    std::string name;
    int position;
  };
  std::vector<Report> reports;

  ReportRecorder() : previous_(set_illegal_argument_observer(this)) {}
  ReportRecorder(const ReportRecorder&) = delete;
  ReportRecorder& operator=(const ReportRecorder&) = delete;
  ~ReportRecorder() { set_illegal_argument_observer(previous_); }
  void illegal_argument(std::string_view name, int position) override {
    reports.push_back({std::string(name), position});
  }

 private:
  IllegalArgumentObserver* previous_;
};

// The line of the reference handler for a position of one or two digits: the name without its
// trailing blanks, the position right-aligned in two characters.
inline std::string reference_report_line(std::string_view name, int position) {
  const std::size_t end = name.find_last_not_of(' ');
  const std::string trimmed(name.substr(0, end == std::string_view::npos ? 0 : end + 1));
  char line[120];
  std::snprintf(line, sizeof line, " ** On entry to %s parameter number %2d had an illegal value\n", trimmed.c_str(),
                position);
  return line;
}

// Runs `call` and expects exactly one report, under `name` (blank-padded to six characters) at
// `position`, printed as the reference line, with every quadruple of `outputs` unchanged bit for
// bit. A call that takes an `int& info` must also set it to −position.
template <class Call>
void expect_illegal_argument(std::string_view name, int position, Call&& call,
                             std::initializer_list<const TestQuad*> outputs = {}) {
  SCOPED_TRACE(testing::Message() << "report of \"" << name << "\" at " << position);
  std::vector<TestQuad> before;
  for (const TestQuad* q : outputs) before.push_back(*q);
  ReportRecorder recorder;
  int info = 0;
  const std::string printed = stdout_of([&] {
    if constexpr (std::is_invocable_v<Call, int&>)
      call(info);
    else
      call();
  });
  ASSERT_EQ(recorder.reports.size(), 1u);
  EXPECT_EQ(recorder.reports[0].name, name);
  EXPECT_EQ(recorder.reports[0].position, position);
  if constexpr (std::is_invocable_v<Call, int&>) {
    EXPECT_EQ(info, -position);
  }
  EXPECT_EQ(printed, reference_report_line(name, position));
  std::size_t i = 0;
  for (const TestQuad* q : outputs) expect_same_quad(*q, before[i++]);
}

// Runs `call` and expects it to report nothing and print nothing.
template <class Call>
void expect_no_report(Call&& call) {
  ReportRecorder recorder;
  EXPECT_EQ(stdout_of(std::forward<Call>(call)), "");
  EXPECT_TRUE(recorder.reports.empty());
}
