#pragma once
// Descriptors and the errors of calls on them, private to the core's file code.
// Every call goes through sysio::calls(), and every failure raises IoError with the
// code and step of the call that failed.

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "sysio.h"
#include "wmlcore/ioerror.h"

namespace wml::files {

[[noreturn]] void raise(int code, FileStep step);

// A call on a name failed: the name tells a missing file from a missing folder.
[[noreturn]] void raise_for_name(int err, FileStep step, const std::string& name);

// A call on a descriptor failed: EINVAL there means the file system cannot do it,
// not a bad name.
[[noreturn]] void raise_for_fd(int err, FileStep step);

// An open descriptor, closed when it goes out of scope. close() closes it now and
// treats a failed close as a failed step: written data may not have reached the disk.
class Fd {
public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      if (fd_ >= 0) sysio::calls().close(fd_);
      fd_ = other.fd_;
      other.fd_ = -1;
    }
    return *this;
  }
  ~Fd() {
    if (fd_ >= 0) sysio::calls().close(fd_);
  }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Hands the descriptor over to the caller, who closes it.
  int release() { return std::exchange(fd_, -1); }
  void close() {
    const int fd = fd_;
    fd_ = -1;  // gone after close() whatever it returns, so never closed twice
    if (sysio::calls().close(fd) != 0) raise_for_fd(errno, FileStep::Close);
  }

private:
  int fd_;
};

// Opens `name`, repeating an interrupted open; a failure is a failed `step`.
int open_name(const std::string& name, int flags, mode_t mode, FileStep step);

// Opens `name` in the folder open as `folder`, repeating an interrupted open:
// -1 with errno on failure.
int try_open_in(int folder, const std::string& name, int flags, mode_t mode);

// The state of an open file; a failure is a failed Size step.
struct stat fstat_fd(int fd);

// Reads up to `count` bytes, repeating an interrupted read; 0 at the end of the file.
std::size_t read_some(int fd, char* out, std::size_t count);

// Reads `count` bytes from `offset` on, fewer only where the file ends.
std::size_t read_at(int fd, char* out, std::size_t count, std::uint64_t offset);

// Makes the file durable; a failure is a failed Sync step.
void sync_fd(int fd);

// Takes or lets go a flock() lock, waiting as `operation` says; a failure is a
// failed Lock step.
void lock(int fd, int operation);

// Moves the offset of `fd` to `offset`; a failure is a failed `step`.
void seek(int fd, off_t offset, FileStep step);

bool same_file(const struct stat& a, const struct stat& b);

// Whether `name` in `folder` still is the file whose state is `st`.
bool still_named(int folder, const std::string& name, const struct stat& st);

// Removes `name` from `folder`; one that is gone already is no failure.
void remove_name(int folder, const std::string& name, const std::string& shown);

// Copies bytes [from, to) of `source` to the same place in `target`.
void copy_range(int source, int target, off_t from, off_t to);

}  // namespace wml::files
