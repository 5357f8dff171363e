#include "sysio.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdio>

namespace wml::sysio {

int Calls::open(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
int Calls::openat(int dirfd, const char* name, int flags, mode_t mode) { return ::openat(dirfd, name, flags, mode); }
int Calls::fstat(int fd, struct stat* st) { return ::fstat(fd, st); }
int Calls::fstatat(int dirfd, const char* name, struct stat* st, int flags) {
  return ::fstatat(dirfd, name, st, flags);
}
int Calls::stat(const char* path, struct stat* st) { return ::stat(path, st); }
int Calls::lstat(const char* path, struct stat* st) { return ::lstat(path, st); }
ssize_t Calls::readlink(const char* path, char* buf, std::size_t size) { return ::readlink(path, buf, size); }
ssize_t Calls::read(int fd, void* buf, std::size_t count) { return ::read(fd, buf, count); }
ssize_t Calls::pread(int fd, void* buf, std::size_t count, off_t offset) { return ::pread(fd, buf, count, offset); }
ssize_t Calls::write(int fd, const void* buf, std::size_t count) { return ::write(fd, buf, count); }
off_t Calls::lseek(int fd, off_t offset, int whence) { return ::lseek(fd, offset, whence); }
int Calls::fsync(int fd) { return ::fsync(fd); }
int Calls::sync_file_range(int fd, off_t offset, off_t count, unsigned flags) {
  return ::sync_file_range(fd, offset, count, flags);
}
int Calls::syncfs(int fd) { return ::syncfs(fd); }
int Calls::dup(int fd) { return ::fcntl(fd, F_DUPFD_CLOEXEC, 0); }
int Calls::fchmod(int fd, mode_t mode) { return ::fchmod(fd, mode); }
int Calls::fchown(int fd, uid_t owner, gid_t group) { return ::fchown(fd, owner, group); }
int Calls::flock(int fd, int operation) { return ::flock(fd, operation); }
int Calls::fallocate(int fd, int mode, off_t offset, off_t length) { return ::fallocate(fd, mode, offset, length); }
int Calls::ftruncate(int fd, off_t length) { return ::ftruncate(fd, length); }
ssize_t Calls::flistxattr(int fd, char* list, std::size_t size) { return ::flistxattr(fd, list, size); }
ssize_t Calls::fgetxattr(int fd, const char* name, void* value, std::size_t size) {
  return ::fgetxattr(fd, name, value, size);
}
int Calls::fsetxattr(int fd, const char* name, const void* value, std::size_t size, int flags) {
  return ::fsetxattr(fd, name, value, size, flags);
}
int Calls::fremovexattr(int fd, const char* name) { return ::fremovexattr(fd, name); }
int Calls::linkat(int olddirfd, const char* oldname, int newdirfd, const char* newname, int flags) {
  return ::linkat(olddirfd, oldname, newdirfd, newname, flags);
}
int Calls::renameat(int olddirfd, const char* oldname, int newdirfd, const char* newname) {
  return ::renameat(olddirfd, oldname, newdirfd, newname);
}
int Calls::unlinkat(int dirfd, const char* name, int flags) { return ::unlinkat(dirfd, name, flags); }
DIR* Calls::fdopendir(int fd) { return ::fdopendir(fd); }
struct dirent* Calls::readdir(DIR* dir) {
  return ::readdir(dir);
}
int Calls::closedir(DIR* dir) { return ::closedir(dir); }
int Calls::kill(pid_t pid, int signal) { return ::kill(pid, signal); }
char* Calls::getcwd(char* buf, std::size_t size) { return ::getcwd(buf, size); }
int Calls::memfd_create(const char* name, unsigned flags) { return ::memfd_create(name, flags); }
int Calls::close(int fd) { return ::close(fd); }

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
