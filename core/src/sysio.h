#pragma once
// The system calls the core's file code makes, behind one narrow seam, private to
// the core and its tests (through the core_testing target). Loading and saving
// reach the operating system only through calls(); a test puts its own Calls in
// place with ScopedCalls to make any single call fail, return short or be
// interrupted, and so check that every failure leaves the page as it was.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>

namespace wml::sysio {

// Each member does exactly what the POSIX call of the same name does, errno
// included. A test derives from it and overrides the calls it wants to disturb.
class Calls {
public:
  Calls() = default;
  Calls(const Calls&) = delete;
  Calls& operator=(const Calls&) = delete;
  virtual ~Calls() = default;

  virtual int open(const char* path, int flags, mode_t mode);
  virtual int fstat(int fd, struct stat* st);
  virtual int stat(const char* path, struct stat* st);
  virtual int lstat(const char* path, struct stat* st);
  virtual ssize_t readlink(const char* path, char* buf, std::size_t size);
  virtual ssize_t read(int fd, void* buf, std::size_t count);
  virtual ssize_t write(int fd, const void* buf, std::size_t count);
  virtual int fsync(int fd);
  virtual int fchmod(int fd, mode_t mode);
  virtual int fchown(int fd, uid_t owner, gid_t group);
  virtual int rename(const char* from, const char* to);
  virtual int close(int fd);
  virtual int unlink(const char* path);
};

// The calls in use: the plain POSIX ones unless a ScopedCalls is alive.
Calls& calls();

// Puts `replacement` in place of the calls in use for its lifetime (one thread).
class ScopedCalls {
public:
  explicit ScopedCalls(Calls& replacement);
  ScopedCalls(const ScopedCalls&) = delete;
  ScopedCalls& operator=(const ScopedCalls&) = delete;
  ~ScopedCalls();

private:
  Calls* previous_;
};

}  // namespace wml::sysio
