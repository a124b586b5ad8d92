// Test support for the model translator: captured standard streams, model texts as files, trees
// as texts, and runs of the built programs.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "model_language.h"
#include "model_record.h"

namespace modelc_testing {

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Redirects one standard stream (1 or 2) into a temporary file for its lifetime.
class stream_capture {
 public:
  explicit stream_capture(int fd) : fd_(fd), file_(std::tmpfile()) {
    std::fflush(nullptr);
    saved_ = dup(fd_);
    dup2(fileno(file_), fd_);
  }
  ~stream_capture() {
    if (saved_ >= 0) restore();
    std::fclose(file_);
  }
  stream_capture(const stream_capture&) = delete;
  stream_capture& operator=(const stream_capture&) = delete;

  // Ends the capture and returns what was written.
  std::string text() {
    if (saved_ >= 0) restore();
    std::rewind(file_);
    std::string out;
    for (int c; (c = std::getc(file_)) != EOF;) out.push_back(static_cast<char>(c));
    return out;
  }

 private:
  void restore() {
    std::fflush(nullptr);
    dup2(saved_, fd_);
    close(saved_);
    saved_ = -1;
  }
  int fd_;
  std::FILE* file_;
  int saved_ = -1;
};

// An open temporary file holding the given bytes, positioned at its start.
struct file_closer {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using file_ptr = std::unique_ptr<std::FILE, file_closer>;

inline file_ptr text_file(const std::string& bytes) {
  file_ptr file(std::tmpfile());
  std::fwrite(bytes.data(), 1, bytes.size(), file.get());
  std::rewind(file.get());
  return file;
}

// The outcome of parsing a model text in this process, with what went to the two streams.
struct parse_outcome {
  std::unique_ptr<model_record> record = std::make_unique<model_record>();
  bool parsed = false;
  std::string out;
  std::string err;
};

inline parse_outcome parse_text(const std::string& model_text, const parse_options& options = {}) {
  parse_outcome result;
  file_ptr file = text_file(model_text);
  stream_capture out(1), err(2);
  result.parsed = parse_model(file.get(), *result.record, options);
  result.err = err.text();
  result.out = out.text();
  return result;
}

// A model over the variables x, y and z whose first equation is the given one; the other two
// equations only balance the counts.
inline std::string model_with_equation(const std::string& equation) {
  return "MODEL > m ENDOG > x y z EQUATION > e EQ > " + equation +
         " EQUATION > e2 EQ > y = y EQUATION > e3 EQ > z = z END";
}

// A tree as fully parenthesised infix: variables as name@offset (E marks ELAG), constants with %.17g.
inline std::string tree_text(const expr_node* node) {
  if (node == nullptr) return "<none>";
  auto binary = [](const expr_node* n, const char* op) {
    std::string text = "(";
    text += tree_text(n->left.get());
    text += op;
    text += tree_text(n->right.get());
    text += ")";
    return text;
  };
  switch (node->type) {
    case node_type::CONSTANT: {
      char buffer[40];
      std::snprintf(buffer, sizeof buffer, "%.17g", node->value);
      return buffer;
    }
    case node_type::PARAMETER: return node->name;
    case node_type::VARIABLE: return node->name + "@" + std::to_string(node->offset) + (node->elag ? "E" : "");
    case node_type::SUM: return binary(node, " + ");
    case node_type::PRODUCT: return binary(node, " * ");
    case node_type::POWER: return binary(node, " ^ ");
  }
  return "<invalid>";
}

// The terms of an expanded side, left to right.
inline void collect_terms(const expr_node* node, std::vector<std::string>& terms) {
  if (node != nullptr && node->type == node_type::SUM) {
    collect_terms(node->left.get(), terms);
    collect_terms(node->right.get(), terms);
    return;
  }
  terms.push_back(tree_text(node));
}

inline std::vector<std::string> terms_of(const expr_node* node) {
  std::vector<std::string> terms;
  collect_terms(node, terms);
  return terms;
}

// The result of running a program with its standard streams captured.
struct program_run {
  int status = -1;
  std::string out;
  std::string err;
};

// A private directory for the model files of one test, removed afterwards.
class model_dir {
 public:
  // A test that needs several directories tells them apart by their tags.
  explicit model_dir(const std::string& tag = "") {
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    path_ = std::filesystem::temp_directory_path() /
            ("modelc_" + std::to_string(getpid()) + "_" + info->test_suite_name() + "_" + info->name() + tag);
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~model_dir() { std::filesystem::remove_all(path_); }

  const std::filesystem::path& path() const { return path_; }

  std::filesystem::path write(const std::string& name, const std::string& bytes) const {
    const auto file = path_ / name;
    std::ofstream(file, std::ios::binary) << bytes;
    return file;
  }

  // How a program is run besides its arguments.
  struct run_options {
    std::string shell_setup;  // shell commands run first, in the same shell (limits, for example)
    std::string stdout_file;  // where standard output goes; a file of its own when empty
  };

  // Runs program in this directory with the given arguments (each quoted for the shell). A program
  // ended by a signal gives the shell's status for it, 128 plus the signal number.
  program_run run(const std::string& program, const std::vector<std::string>& args,
                  const run_options& options = {}) const {
    const auto out_file = std::filesystem::temp_directory_path() / (path_.filename().string() + ".out");
    const auto err_file = std::filesystem::temp_directory_path() / (path_.filename().string() + ".err");
    std::string command = "cd '" + path_.string() + "' && " + options.shell_setup + " '" + program + "'";
    for (const auto& arg : args) command += " '" + arg + "'";
    command += " >'" + (options.stdout_file.empty() ? out_file.string() : options.stdout_file) + "' 2>'" +
               err_file.string() + "'";
    program_run result;
    const int raw = std::system(command.c_str());
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    result.out = read_file(out_file);
    result.err = read_file(err_file);
    std::filesystem::remove(out_file);
    std::filesystem::remove(err_file);
    return result;
  }

 private:
  std::filesystem::path path_;
};

}  // namespace modelc_testing
