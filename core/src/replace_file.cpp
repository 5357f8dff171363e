// The safe replacement of a file (see replace_file.h). Every system call goes
// through sysio::calls(), every failure raises IoError with the code and step of
// the call that failed, and every descriptor is closed on every path.

#include "replace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <optional>

#include "files.h"
#include "sysio.h"
#include "wmlcore/fileio.h"

namespace wml {
namespace {

using files::Fd;
using files::open_name;
using files::raise;
using files::raise_for_fd;
using files::raise_for_name;

// Symbolic links followed before a save gives up, as the system itself does.
constexpr int kMaxLinkHops = 40;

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
// new file (or a link to a file not there yet).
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

// Refuses to replace what is not a plain file, or a file whose owner may not write
// it: the mode bits are checked here because root would be let through.
void check_writable(const Target& target) {
  if (!S_ISREG(target.state->st_mode)) raise(io::kAccessDenied, FileStep::Open);
  Fd probe(open_name(target.path, O_WRONLY | O_NONBLOCK, 0, FileStep::Open));
  const struct stat st = files::fstat_fd(probe.get());
  if (!S_ISREG(st.st_mode) || (st.st_mode & S_IWUSR) == 0) raise(io::kAccessDenied, FileStep::Open);
  probe.close();
}

using Fill = std::function<void(ChunkWriter&)>;

void replace_by_rename(const Target& target, const Fill& fill) {
  const std::string folder = folder_of(target.path);
  // A new file gets the system's default rights; a replaced one is private until
  // it has the old file's rights.
  NewFile temp(folder, ".wml-", ".tmp", target.state ? S_IRUSR | S_IWUSR : 0666, FileStep::Open);
  ChunkWriter out(temp.fd());
  fill(out);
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
  temp.keep();  // it is the file now
  sync_folder(folder);
}

std::string kept_in(const IoError& error, const std::string& backup) {
  return std::string(error.what()) + ". The page as it was before this save is kept in " + backup;
}

void rewrite_in_place(const Target& target, const Fill& fill) {
  const std::string folder = folder_of(target.path);
  NewFile backup(folder, name_of(target.path) + ".", ".bak", S_IRUSR | S_IWUSR, FileStep::Backup);
  {
    Fd page(open_name(target.path, O_RDONLY | O_NONBLOCK, 0, FileStep::Open));
    std::string block(std::size_t{1} << 16, '\0');
    off_t copied = 0;
    while (const std::size_t got = files::read_some(page.get(), block.data(), block.size())) {
      write_all(backup.fd(), std::string_view(block.data(), got));
      copied += static_cast<off_t>(got);
    }
    // A backup shorter than the file would be no backup.
    if (copied != target.state->st_size) raise(io::kReadBeyondEnd, FileStep::Read);
    page.close();
  }
  if (sysio::calls().fchmod(backup.fd(), target.state->st_mode & 0777) != 0) raise_for_fd(errno, FileStep::Chmod);
  sync_fd(backup.fd());
  backup.close();
  sync_folder(folder);

  // Up to the open the file is untouched and the backup goes again on failure;
  // once it is emptied the backup is all that holds the old bytes.
  Fd page(open_name(target.path, O_WRONLY | O_TRUNC | O_NONBLOCK, 0, FileStep::Open));
  backup.keep();
  try {
    ChunkWriter out(page.get());
    fill(out);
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

void ChunkWriter::write(std::string_view chunk) { write_all(fd_, chunk); }

void replace_file(const std::string& path, const std::function<void(ChunkWriter&)>& fill) {
  const Target target = follow_links(path);
  if (!target.state) return replace_by_rename(target, fill);
  check_writable(target);
  if (target.state->st_nlink > 1) return rewrite_in_place(target, fill);
  replace_by_rename(target, fill);
}

void replace_file(const std::string& path, std::string_view bytes) {
  replace_file(path, [bytes](ChunkWriter& out) { out.write(bytes); });
}

}  // namespace wml
