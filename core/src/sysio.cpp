#include "sysio.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace wml::sysio {

int Calls::open(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
int Calls::fstat(int fd, struct stat* st) { return ::fstat(fd, st); }
int Calls::stat(const char* path, struct stat* st) { return ::stat(path, st); }
int Calls::lstat(const char* path, struct stat* st) { return ::lstat(path, st); }
ssize_t Calls::readlink(const char* path, char* buf, std::size_t size) { return ::readlink(path, buf, size); }
ssize_t Calls::read(int fd, void* buf, std::size_t count) { return ::read(fd, buf, count); }
ssize_t Calls::write(int fd, const void* buf, std::size_t count) { return ::write(fd, buf, count); }
int Calls::fsync(int fd) { return ::fsync(fd); }
int Calls::fchmod(int fd, mode_t mode) { return ::fchmod(fd, mode); }
int Calls::fchown(int fd, uid_t owner, gid_t group) { return ::fchown(fd, owner, group); }
int Calls::rename(const char* from, const char* to) { return std::rename(from, to); }
int Calls::close(int fd) { return ::close(fd); }
int Calls::unlink(const char* path) { return ::unlink(path); }

namespace {
Calls& posix() {
  static Calls plain;
  return plain;
}
Calls* current = nullptr;
}  // namespace

Calls& calls() { return current ? *current : posix(); }

ScopedCalls::ScopedCalls(Calls& replacement) : previous_(current) { current = &replacement; }
ScopedCalls::~ScopedCalls() { current = previous_; }

}  // namespace wml::sysio
