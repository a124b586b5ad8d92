// What a piece of code writes to standard output (or to another descriptor), C stdio and C++
// streams alike: the descriptor is pointed at a temporary file while the code runs.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <utility>

class OutputCapture {
 public:
  explicit OutputCapture(int fd = STDOUT_FILENO) : fd_(fd), file_(std::tmpfile(), &std::fclose) {
    flush();
    saved_ = dup(fd_);
    if (file_ && saved_ >= 0) dup2(fileno(file_.get()), fd_);
  }
  OutputCapture(const OutputCapture&) = delete;
  OutputCapture& operator=(const OutputCapture&) = delete;
  ~OutputCapture() { restore(); }

  // Restores the descriptor and returns everything written since construction.
  std::string text() {
    restore();
    std::string out;
    if (!file_) return out;
    std::rewind(file_.get());
    char buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file_.get())) > 0;) out.append(buffer, got);
    return out;
  }

 private:
  static void flush() {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
  }
  void restore() {
    if (saved_ < 0) return;
    flush();
    dup2(saved_, fd_);
    close(saved_);
    saved_ = -1;
  }

  int fd_;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file_;
  int saved_ = -1;
};

// Runs `code` and returns what it wrote to standard output.
template <class Code>
std::string stdout_of(Code&& code) {
  OutputCapture capture(STDOUT_FILENO);
  std::forward<Code>(code)();
  return capture.text();
}

// Runs `code` and returns what it wrote to standard error.
template <class Code>
std::string stderr_of(Code&& code) {
  OutputCapture capture(STDERR_FILENO);
  std::forward<Code>(code)();
  return capture.text();
}
