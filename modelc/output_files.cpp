/*
 * Builds an output file under a temporary name and renames it over its destination, so a failed
 * write leaves the earlier file whole. The order is create, writes through stream(), close,
 * commit; commit refuses a file that close has not passed. The destructor removes a temporary that
 * was not committed.
 */
#include "output_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

bool cannot_open(const std::string& name) {
  std::fprintf(stderr, "Can't open file %s for writing.\n", name.c_str());
  return false;
}

bool cannot_write(const std::string& name) {
  std::fprintf(stderr, "Can't write file %s.\n", name.c_str());
  return false;
}

// A stream whose writes all reached the file: nothing failed on the way and the flush succeeds.
bool everything_written(std::FILE* stream) {
  // The flush comes first because buffered data may fail only now; ferror then also catches a
  // write that failed earlier.
  const bool flushed = std::fflush(stream) == 0;
  return flushed && std::ferror(stream) == 0;
}

mode_t new_file_mode() {
  // umask can only be read by setting it, so the old mask is put back at once; mask 022 gives
  // 0644.
  const mode_t mask = umask(0);
  umask(mask);
  return static_cast<mode_t>(0666) & ~mask;
}

}  // namespace

staged_file::~staged_file() { discard(); }

void staged_file::discard() {
  if (stream_ != nullptr) std::fclose(stream_);
  stream_ = nullptr;
  if (!temporary_.empty()) unlink(temporary_.c_str());
  temporary_.clear();
}

bool staged_file::create(const std::string& destination) {
  discard();
  destination_ = destination;
  closed_ = false;
  std::error_code error;
  fs::path target = destination;
  if (fs::is_symlink(fs::symlink_status(target, error))) {
    const fs::path linked = fs::canonical(target, error);
    if (!error) target = linked;
  }
  struct stat existing;
  mode_t mode = new_file_mode();
  if (stat(target.c_str(), &existing) == 0) {
    // A folder, a device or a pipe is never replaced by a file.
    if (!S_ISREG(existing.st_mode)) return cannot_open(destination);
    mode = existing.st_mode & 07777;
  }
  target_ = target.string();

  // Staying in the target's directory keeps the later rename within one file system. mkstemp
  // overwrites the X's in place, hence the writable, terminated buffer below.
  std::string name = target_ + ".XXXXXX";
  std::vector<char> name_buffer(name.begin(), name.end());
  name_buffer.push_back('\0');
  const int fd = mkstemp(name_buffer.data());
  if (fd < 0) return cannot_open(destination);
  temporary_ = name_buffer.data();
  // mkstemp opens the file for its owner only, so the mode is set here. Until fdopen succeeds no
  // stream owns fd.
  if (fchmod(fd, mode) != 0 || (stream_ = fdopen(fd, "w")) == nullptr) {
    ::close(fd);
    discard();
    return cannot_open(destination);
  }
  return true;
}

bool staged_file::close() {
  if (stream_ == nullptr) return cannot_write(destination_);
  bool written = everything_written(stream_) && fsync(fileno(stream_)) == 0;
  // fclose stands first so that it runs even when written is already false.
  written = std::fclose(stream_) == 0 && written;
  stream_ = nullptr;
  if (!written) {
    discard();
    return cannot_write(destination_);
  }
  closed_ = true;
  return true;
}

bool staged_file::commit() {
  if (!closed_ || std::rename(temporary_.c_str(), target_.c_str()) != 0) {
    discard();
    return cannot_write(destination_);
  }
  // The temporary name no longer exists after the rename; clearing it leaves discard nothing to
  // unlink.
  temporary_.clear();
  closed_ = false;
  return true;
}

bool finish_standard_output() {
  if (everything_written(stdout)) return true;
  std::fputs("Can't write standard output.\n", stderr);
  return false;
}
