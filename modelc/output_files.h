// The writers' file handling: every write is checked, and a file reaches its destination only once
// everything has been written into it.
#pragma once

#include <cstdio>
#include <string>

// An output file written under a temporary name beside its destination and moved into place only by
// commit(). Until then the destination keeps what it held; a temporary that is not committed is removed.
// When the destination is a symbolic link, the file it points to is the one replaced.
class staged_file {
 public:
  staged_file() = default;
  ~staged_file();
  staged_file(const staged_file&) = delete;
  staged_file& operator=(const staged_file&) = delete;

  // Creates the temporary file (a new name that nothing else can hold, with the permissions the
  // destination has or a new file would get). False, after "Can't open file <destination> for
  // writing." on standard error, when that is not possible or the destination is something other
  // than a regular file.
  bool create(const std::string& destination);

  std::FILE* stream() const { return stream_; }

  // Writes out everything to the disk and closes the temporary file. False, after "Can't write file
  // <destination>." on standard error, when any write, the flush or the close failed.
  bool close();

  // Moves the closed temporary file onto the destination. False, after "Can't write file
  // <destination>.", when that failed; the temporary is then removed.
  bool commit();

 private:
  void discard();

  std::string destination_;  // as the caller named it, for the messages
  std::string target_;       // the path replaced by commit()
  std::string temporary_;
  std::FILE* stream_ = nullptr;
  bool closed_ = false;
};

// Writes out what is buffered for standard output. False, after "Can't write standard output." on
// standard error, when anything written to it was lost.
bool finish_standard_output();
