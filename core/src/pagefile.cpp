// Reading and writing page files. Every system call goes through sysio::calls(),
// every failure raises IoError with the code and step of the call that failed,
// and every descriptor is closed on every path.
//
// A save never empties the page before the new bytes are safe: they go into a
// temporary file beside it that is synced and renamed over it. A page with more
// than one hard link cannot be replaced that way without cutting its other
// names off, so it is first copied to a backup beside it and then rewritten in
// place; the backup goes only once the new bytes are synced.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>

#include "wmlcore/convert.h"
#include "wmlcore/editor.h"
#include "wmlcore/pagefile.h"
#include "wmlcore/sysio.h"

namespace wml {
namespace {

// A page is at most this large: its size has always been a signed 32-bit count.
constexpr off_t kMaxPageSize = off_t{1} << 31;

// Symbolic links followed before a save gives up, as the system itself does.
constexpr int kMaxLinkHops = 40;

[[noreturn]] void raise(int code, FileStep step) { throw IoError(code, step, io_message(code)); }

// A call on a name failed: the name tells a missing file from a missing folder.
[[noreturn]] void raise_for_name(int err, FileStep step, const std::string& name) {
  raise(io_code_from_errno(err, name), step);
}

// A call on a descriptor failed: EINVAL there means the file system cannot do it,
// not a bad name.
[[noreturn]] void raise_for_fd(int err, FileStep step) {
  raise(err == EINVAL ? io::kErrnoBase + err : io_code_from_errno(err, {}), step);
}

std::string folder_of(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string name_of(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// An open descriptor, closed when it goes out of scope. close() closes it now and
// treats a failed close as a failed step: written data may not have reached the disk.
class Fd {
public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) sysio::calls().close(fd_);
  }
  int get() const { return fd_; }
  void close() {
    const int fd = fd_;
    fd_ = -1;  // gone after close() whatever it returns, so never closed twice
    if (sysio::calls().close(fd) != 0) raise_for_fd(errno, FileStep::Close);
  }

private:
  int fd_;
};

int open_name(const std::string& name, int flags, mode_t mode, FileStep step) {
  for (;;) {
    const int fd = sysio::calls().open(name.c_str(), flags | O_CLOEXEC | O_NOCTTY, mode);
    if (fd >= 0) return fd;
    if (errno != EINTR) raise_for_name(errno, step, name);
  }
}

struct stat fstat_fd(int fd) {
  struct stat st {};
  if (sysio::calls().fstat(fd, &st) != 0) raise_for_fd(errno, FileStep::Size);
  return st;
}

// Reads exactly `count` bytes; a file that ends sooner is a read beyond its end.
void read_exactly(int fd, char* out, std::size_t count) {
  while (count > 0) {
    const ssize_t got = sysio::calls().read(fd, out, count);
    if (got < 0) {
      if (errno == EINTR) continue;
      raise_for_fd(errno, FileStep::Read);
    }
    if (got == 0) raise(io::kReadBeyondEnd, FileStep::Read);
    out += got;
    count -= static_cast<std::size_t>(got);
  }
}

// Writes all of `bytes`, going on after a partial write; a write that makes no
// progress without saying why is a full disk.
void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t put = sysio::calls().write(fd, bytes.data(), bytes.size());
    if (put < 0) {
      if (errno == EINTR) continue;
      raise_for_fd(errno, FileStep::Write);
    }
    if (put == 0) raise(io::kShortWrite, FileStep::Write);
    bytes.remove_prefix(static_cast<std::size_t>(put));
  }
}

void sync_fd(int fd) {
  if (sysio::calls().fsync(fd) != 0) raise_for_fd(errno, FileStep::Sync);
}

// Makes a rename or a new name in `folder` last across a crash.
void sync_folder(const std::string& folder) {
  Fd dir(open_name(folder, O_RDONLY | O_DIRECTORY, 0, FileStep::Open));
  sync_fd(dir.get());
  dir.close();
}

// The file a save replaces: `path` with its symbolic links followed, so the link
// survives and the file it points to gets the new bytes. Its state is empty for a
// new page (or a link to a file not there yet).
struct Target {
  std::string path;
  std::optional<struct stat> state;
};

Target follow_links(const std::string& path) {
  std::string current = path;
  for (int hop = 0; hop <= kMaxLinkHops; ++hop) {
    struct stat st {};
    if (sysio::calls().lstat(current.c_str(), &st) != 0) {
      if (errno == ENOENT) return {current, std::nullopt};
      raise_for_name(errno, FileStep::Open, current);
    }
    if (!S_ISLNK(st.st_mode)) return {current, st};
    std::string link(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 0) + 256, '\0');
    const ssize_t length = sysio::calls().readlink(current.c_str(), link.data(), link.size());
    if (length < 0) raise_for_name(errno, FileStep::Open, current);
    link.resize(static_cast<std::size_t>(length));
    if (link.empty()) raise(io::kFileNotFound, FileStep::Open);
    current = link.front() == '/' ? link : folder_of(current) + "/" + link;
  }
  raise(io::kErrnoBase + ELOOP, FileStep::Open);
}

// A new file in `folder` that nobody else can have opened, named `prefix` + a
// unique part + `suffix`. It is removed again unless keep() is called.
class NewFile {
public:
  NewFile(const std::string& folder, const std::string& prefix, const char* suffix, mode_t mode, FileStep step) {
    static unsigned serial = 0;
    const auto clock = static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count());
    for (int attempt = 0;; ++attempt) {
      char unique[40];
      std::snprintf(unique, sizeof unique, "%x%04x%06llx", static_cast<unsigned>(getpid()), serial++,
                    (clock + static_cast<unsigned long long>(attempt) * 7919u) & 0xffffffu);
      path_ = folder + "/" + prefix + unique + suffix;
      const int fd = sysio::calls().open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, mode);
      if (fd >= 0) {
        fd_.emplace(fd);
        return;
      }
      if (errno == EINTR || (errno == EEXIST && attempt < 100)) continue;
      raise_for_name(errno, step, path_);
    }
  }
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;
  ~NewFile() {
    fd_.reset();
    if (!kept_) sysio::calls().unlink(path_.c_str());
  }
  int fd() const { return fd_->get(); }
  const std::string& path() const { return path_; }
  void close() { fd_->close(); }
  void keep() { kept_ = true; }

private:
  std::string path_;
  std::optional<Fd> fd_;
  bool kept_ = false;
};

// Refuses to save over what is not a plain file, or over a file whose owner may
// not write it: the mode bits are checked here because root would be let through.
void check_writable(const Target& target) {
  if (!S_ISREG(target.state->st_mode)) raise(io::kAccessDenied, FileStep::Open);
  Fd probe(open_name(target.path, O_WRONLY | O_NONBLOCK, 0, FileStep::Open));
  const struct stat st = fstat_fd(probe.get());
  if (!S_ISREG(st.st_mode) || (st.st_mode & S_IWUSR) == 0) raise(io::kAccessDenied, FileStep::Open);
  probe.close();
}

void replace_by_rename(const Target& target, std::string_view bytes) {
  const std::string folder = folder_of(target.path);
  // A new page gets the system's default rights; a replaced one is private until
  // it has the old page's rights.
  NewFile temp(folder, ".wml-", ".tmp", target.state ? S_IRUSR | S_IWUSR : 0666, FileStep::Open);
  write_all(temp.fd(), bytes);
  if (target.state) {
    // Owner first: a change of owner clears the set-id bits the mode then restores.
    if (sysio::calls().fchown(temp.fd(), target.state->st_uid, target.state->st_gid) != 0 && errno != EPERM)
      raise_for_fd(errno, FileStep::Chown);
    if (sysio::calls().fchmod(temp.fd(), target.state->st_mode & 07777) != 0) raise_for_fd(errno, FileStep::Chmod);
  }
  sync_fd(temp.fd());
  temp.close();
  if (sysio::calls().rename(temp.path().c_str(), target.path.c_str()) != 0)
    raise_for_name(errno, FileStep::Rename, target.path);
  temp.keep();  // it is the page now
  sync_folder(folder);
}

std::string kept_in(const IoError& error, const std::string& backup) {
  return std::string(error.what()) + ". The page as it was before this save is kept in " + backup;
}

void rewrite_in_place(const Target& target, std::string_view bytes) {
  const std::string folder = folder_of(target.path);
  NewFile backup(folder, name_of(target.path) + ".", ".bak", S_IRUSR | S_IWUSR, FileStep::Backup);
  {
    Fd page(open_name(target.path, O_RDONLY | O_NONBLOCK, 0, FileStep::Open));
    std::string block(std::size_t{1} << 16, '\0');
    off_t copied = 0;
    for (;;) {
      const ssize_t got = sysio::calls().read(page.get(), block.data(), block.size());
      if (got < 0) {
        if (errno == EINTR) continue;
        raise_for_fd(errno, FileStep::Read);
      }
      if (got == 0) break;
      write_all(backup.fd(), std::string_view(block.data(), static_cast<std::size_t>(got)));
      copied += got;
    }
    // A backup shorter than the page would be no backup.
    if (copied != target.state->st_size) raise(io::kReadBeyondEnd, FileStep::Read);
    page.close();
  }
  if (sysio::calls().fchmod(backup.fd(), target.state->st_mode & 0777) != 0) raise_for_fd(errno, FileStep::Chmod);
  sync_fd(backup.fd());
  backup.close();
  sync_folder(folder);

  // Up to the open the page is untouched and the backup goes again on failure;
  // once it is emptied the backup is all that holds the old page.
  Fd page(open_name(target.path, O_WRONLY | O_TRUNC | O_NONBLOCK, 0, FileStep::Open));
  backup.keep();
  try {
    write_all(page.get(), bytes);
    sync_fd(page.get());
    page.close();
  } catch (const IoError& error) {
    throw IoError(error.code(), error.step(), kept_in(error, backup.path()));
  }
  if (sysio::calls().unlink(backup.path().c_str()) != 0) {
    const int code = io_code_from_errno(errno, backup.path());
    throw IoError(code, FileStep::Remove, kept_in(IoError(code, FileStep::Remove, io_message(code)), backup.path()));
  }
}

}  // namespace

std::string read_page(const std::string& path) {
  if (path.size() > kMaxPath) raise(io::kInvalidFilename, FileStep::Open);
  // Read-only and non-blocking: a read-only page loads, and a FIFO or device is
  // refused at once instead of waiting for a writer.
  Fd file(open_name(path, O_RDONLY | O_NONBLOCK, 0, FileStep::Open));
  const struct stat st = fstat_fd(file.get());
  if (!S_ISREG(st.st_mode)) raise(io::kAccessDenied, FileStep::Open);
  if (st.st_size >= kMaxPageSize) raise(io::kOutOfMemory, FileStep::Size);
  std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
  read_exactly(file.get(), bytes.data(), bytes.size());
  file.close();
  return bytes;
}

void write_page(const std::string& path, std::string_view bytes) {
  if (path.empty() || path.size() > kMaxPath) raise(io::kInvalidFilename, FileStep::Open);
  const Target target = follow_links(path);
  if (!target.state) return replace_by_rename(target, bytes);
  check_writable(target);
  if (target.state->st_nlink > 1) return rewrite_in_place(target, bytes);
  replace_by_rename(target, bytes);
}

void load_page(std::string bytes, Editor& source) {
  // A page stops at its first zero byte.
  if (const void* zero = std::memchr(bytes.data(), '\0', bytes.size())) {
    bytes.resize(static_cast<std::size_t>(static_cast<const char*>(zero) - bytes.data()));
  }
  source.clear();
  waptext = std::move(bytes);
  wap2ansi(source);
}

void loadfile(const std::string& path, Editor& source) {
  waptext.clear();
  load_page(read_page(path), source);
}

void writefile(const std::string& path, const Editor& source) {
  ansi2wap(source);
  write_page(path, waptext);
}

}  // namespace wml
