// Reads and writes on descriptors, for page files and for wmlconv's files and
// standard streams alike.

#include "wmlcore/fileio.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "files.h"
#include "sysio.h"

namespace wml {
namespace files {

void raise(int code, FileStep step) { throw IoError(code, step, io_message(code)); }

void raise_for_name(int err, FileStep step, const std::string& name) { raise(io_code_from_errno(err, name), step); }

void raise_for_fd(int err, FileStep step) {
  raise(err == EINVAL ? io::kErrnoBase + err : io_code_from_errno(err, {}), step);
}

int open_name(const std::string& name, int flags, mode_t mode, FileStep step) {
  for (;;) {
    const int fd = sysio::calls().open(name.c_str(), flags | O_CLOEXEC | O_NOCTTY, mode);
    if (fd >= 0) return fd;
    if (errno != EINTR) raise_for_name(errno, step, name);
  }
}

int try_open_in(int folder, const std::string& name, int flags, mode_t mode) {
  for (;;) {
    const int fd = sysio::calls().openat(folder, name.c_str(), flags | O_CLOEXEC | O_NOCTTY, mode);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

struct stat fstat_fd(int fd) {
  struct stat st {};
  if (sysio::calls().fstat(fd, &st) != 0) raise_for_fd(errno, FileStep::Size);
  return st;
}

std::size_t read_some(int fd, char* out, std::size_t count) {
  for (;;) {
    const ssize_t got = sysio::calls().read(fd, out, count);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) raise_for_fd(errno, FileStep::Read);
  }
}

std::size_t read_at(int fd, char* out, std::size_t count, std::uint64_t offset) {
  std::size_t done = 0;
  while (done < count) {
    const ssize_t got = sysio::calls().pread(fd, out + done, count - done, static_cast<off_t>(offset + done));
    if (got == 0) break;
    if (got > 0) {
      done += static_cast<std::size_t>(got);
    } else if (errno != EINTR) {
      raise_for_fd(errno, FileStep::Read);
    }
  }
  return done;
}

void sync_fd(int fd) {
  if (sysio::calls().fsync(fd) != 0) raise_for_fd(errno, FileStep::Sync);
}

void lock(int fd, int operation) {
  while (sysio::calls().flock(fd, operation) != 0) {
    if (errno != EINTR) raise_for_fd(errno, FileStep::Lock);
  }
}

void seek(int fd, off_t offset, FileStep step) {
  if (sysio::calls().lseek(fd, offset, SEEK_SET) != offset) raise_for_fd(errno, step);
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

bool still_named(int folder, const std::string& name, const struct stat& st) {
  struct stat now {};
  if (sysio::calls().fstatat(folder, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0) return same_file(now, st);
  if (errno == ENOENT) return false;
  raise_for_fd(errno, FileStep::Open);
}

void remove_name(int folder, const std::string& name, const std::string& shown) {
  if (sysio::calls().unlinkat(folder, name.c_str(), 0) != 0 && errno != ENOENT) {
    raise_for_name(errno, FileStep::Remove, shown);
  }
}

void copy_range(int source, int target, off_t from, off_t to) {
  if (from >= to) return;
  seek(source, from, FileStep::Read);
  seek(target, from, FileStep::Write);
  std::string block(std::size_t{1} << 16, '\0');
  for (off_t left = to - from; left > 0;) {
    const std::size_t want = static_cast<std::size_t>(std::min<off_t>(left, static_cast<off_t>(block.size())));
    const std::size_t got = read_some(source, block.data(), want);
    if (got == 0) raise(io::kReadBeyondEnd, FileStep::Read);
    write_all(target, std::string_view(block.data(), got));
    left -= static_cast<off_t>(got);
  }
}

}  // namespace files

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t put = sysio::calls().write(fd, bytes.data(), bytes.size());
    if (put < 0) {
      if (errno == EINTR) continue;
      files::raise_for_fd(errno, FileStep::Write);
    }
    if (put == 0) files::raise(io::kShortWrite, FileStep::Write);
    bytes.remove_prefix(static_cast<std::size_t>(put));
  }
}

}  // namespace wml
