// What the writer and program tests share: a checked model from a model text, an output stream held
// in memory, and a scratch directory.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "model_checks.h"
#include "model_language.h"
#include "model_record.h"

// Parses, expands and checks a model text as the translators do; the echo is kept out of the log.
inline std::unique_ptr<model_record> checked_model(const std::string& text)
{
  auto record = std::make_unique<model_record>();
  std::FILE* input = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
  testing::internal::CaptureStderr();
  const bool parsed = parse_model(input, *record);
  std::fclose(input);
  int errors = -1;
  if (parsed) {
    expand_model(*record);
    errors = check_errors(*record);
  }
  const std::string messages = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(parsed) << messages;
  EXPECT_EQ(errors, 0) << messages;
  return record;
}

// An output stream whose text can be read back.
class memory_stream {
 public:
  memory_stream() : file_(open_memstream(&data_, &size_)) {}
  ~memory_stream()
  {
    std::fclose(file_);
    std::free(data_);
  }
  memory_stream(const memory_stream&) = delete;
  memory_stream& operator=(const memory_stream&) = delete;

  std::FILE* file() { return file_; }
  std::string text()
  {
    std::fflush(file_);
    return std::string(data_, size_);
  }

 private:
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::FILE* file_;
};

// A fresh directory, removed with everything in it at the end of the test.
class scratch_directory {
 public:
  scratch_directory()
  {
    std::string pattern = (std::filesystem::temp_directory_path() / "modelc_XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~scratch_directory() { std::filesystem::remove_all(path_); }
  scratch_directory(const scratch_directory&) = delete;
  scratch_directory& operator=(const scratch_directory&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline std::string read_file(const std::filesystem::path& path)
{
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void write_file(const std::filesystem::path& path, const std::string& text)
{
  std::ofstream(path, std::ios::binary) << text;
}

// The entry lines of a matrices script or of compute_zem_matrices: from the line after `after` up to
// (not including) `until`.
inline std::string text_between(const std::string& text, const std::string& after,
                                const std::string& until)
{
  const std::size_t start = text.find(after);
  if (start == std::string::npos) return "<" + after + " not found>";
  const std::size_t from = start + after.size();
  const std::size_t end = text.find(until, from);
  if (end == std::string::npos) return "<" + until + " not found>";
  return text.substr(from, end - from);
}
