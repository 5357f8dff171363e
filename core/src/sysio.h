#pragma once
// The system calls the core's file code makes, behind one narrow seam, private to
// the core and its tests (through the core_testing target). Loading and saving
// reach the operating system only through calls(); a test puts its own Calls in
// place with ScopedCalls to make any single call fail, return short or be
// interrupted, and so check that every failure leaves the page as it was.

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>

namespace wml::sysio {

// Each member does exactly what the POSIX or Linux call of the same name does,
// errno included. A test derives from it and overrides the calls it wants to
// disturb.
class Calls {
public:
  Calls() = default;
  Calls(const Calls&) = delete;
  Calls& operator=(const Calls&) = delete;
  virtual ~Calls() = default;

  virtual int open(const char* path, int flags, mode_t mode);
  virtual int openat(int dirfd, const char* name, int flags, mode_t mode);
  virtual int fstat(int fd, struct stat* st);
  virtual int fstatat(int dirfd, const char* name, struct stat* st, int flags);
  virtual int stat(const char* path, struct stat* st);
  virtual int lstat(const char* path, struct stat* st);
  virtual ssize_t readlink(const char* path, char* buf, std::size_t size);
  virtual ssize_t read(int fd, void* buf, std::size_t count);
  virtual ssize_t pread(int fd, void* buf, std::size_t count, off_t offset);
  virtual ssize_t write(int fd, const void* buf, std::size_t count);
  virtual off_t lseek(int fd, off_t offset, int whence);
  virtual int fsync(int fd);
  virtual int sync_file_range(int fd, off_t offset, off_t count, unsigned flags);
  virtual int syncfs(int fd);
  virtual int dup(int fd);
  virtual int fchmod(int fd, mode_t mode);
  virtual int fchown(int fd, uid_t owner, gid_t group);
  virtual int flock(int fd, int operation);
  virtual int fallocate(int fd, int mode, off_t offset, off_t length);
  virtual int ftruncate(int fd, off_t length);
  virtual ssize_t flistxattr(int fd, char* list, std::size_t size);
  virtual ssize_t fgetxattr(int fd, const char* name, void* value, std::size_t size);
  virtual int fsetxattr(int fd, const char* name, const void* value, std::size_t size, int flags);
  virtual int fremovexattr(int fd, const char* name);
  virtual int linkat(int olddirfd, const char* oldname, int newdirfd, const char* newname, int flags);
  virtual int renameat(int olddirfd, const char* oldname, int newdirfd, const char* newname);
  virtual int unlinkat(int dirfd, const char* name, int flags);
  virtual DIR* fdopendir(int fd);
  virtual struct dirent* readdir(DIR* dir);
  virtual int closedir(DIR* dir);
  virtual int kill(pid_t pid, int signal);
  virtual char* getcwd(char* buf, std::size_t size);
  virtual int memfd_create(const char* name, unsigned flags);
  virtual int close(int fd);
};

// The calls in use: the plain system ones unless a ScopedCalls is alive.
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
