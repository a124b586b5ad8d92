// What the writer tests share: a checked model from a model text, an output stream held in memory,
// and a piece of a written text.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "model_checks.h"
#include "model_record.h"
#include "modelc_testing.h"

// Parses, expands and checks a model text as the translators do; the echo is kept out of the log.
inline std::unique_ptr<model_record> checked_model(const std::string& text) {
  modelc_testing::parse_outcome outcome = modelc_testing::parse_text(text);
  EXPECT_TRUE(outcome.parsed) << outcome.err;
  if (!outcome.parsed) return std::move(outcome.record);
  expand_model(*outcome.record);
  modelc_testing::stream_capture err(2);
  const int errors = check_errors(*outcome.record);
  EXPECT_EQ(errors, 0) << err.text();
  return std::move(outcome.record);
}

// An output stream whose text can be read back.
class memory_stream {
 public:
  memory_stream() : file_(open_memstream(&data_, &size_)) {}
  ~memory_stream() {
    std::fclose(file_);
    std::free(data_);
  }
  memory_stream(const memory_stream&) = delete;
  memory_stream& operator=(const memory_stream&) = delete;

  std::FILE* file() { return file_; }
  std::string text() {
    std::fflush(file_);
    return std::string(data_, size_);
  }

 private:
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::FILE* file_;
};

// The entry lines of a matrices script or of compute_zem_matrices: from the line after `after` up to
// (not including) `until`.
inline std::string text_between(const std::string& text, const std::string& after, const std::string& until) {
  const std::size_t start = text.find(after);
  if (start == std::string::npos) return "<" + after + " not found>";
  const std::size_t from = start + after.size();
  const std::size_t end = text.find(until, from);
  if (end == std::string::npos) return "<" + until + " not found>";
  return text.substr(from, end - from);
}
