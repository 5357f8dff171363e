// The safe replacement of a file (see replace_file.h). Every system call goes
// through sysio::calls(), every failure raises IoError with the code and step of
// the call that failed, and every descriptor is closed on every path.

#include "replace_file.h"

#include <fcntl.h>
#include <linux/falloc.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <utility>

#include "sysio.h"
#include "wmlcore/fileio.h"

namespace wml {
namespace {

using files::Fd;
using files::raise;
using files::raise_for_fd;
using files::raise_for_name;
using files::try_open_in;

// Symbolic links followed before a save gives up, as the system itself does.
constexpr int kMaxLinkHops = 40;
// Times a name may change under a load or save before it gives up.
constexpr int kMaxAttempts = 100;
constexpr std::size_t kBlock = std::size_t{1} << 16;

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

// The file a load or save works on: `path` with its symbolic links followed, so a
// link survives and the file it points to gets the new bytes. Its state (by lstat)
// is empty for a new file, or a link to a file not there yet.
struct Target {
  std::string path;
  std::string folder;
  std::string name;
  std::optional<struct stat> state;
  int at = -1;  // the folder, open, when it was given so: no link is followed
};

Target follow_links(const std::string& path) {
  std::string current = path;
  for (int hop = 0; hop <= kMaxLinkHops; ++hop) {
    struct stat st {};
    std::optional<struct stat> state;
    if (sysio::calls().lstat(current.c_str(), &st) == 0) {
      state = st;
    } else if (errno != ENOENT) {
      raise_for_name(errno, FileStep::Open, current);
    }
    if (!state || !S_ISLNK(st.st_mode)) {
      Target target{current, folder_of(current), name_of(current), state};
      if (target.name.empty()) raise(io::kInvalidFilename, FileStep::Open);
      return target;
    }
    std::string link(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 0) + 256, '\0');
    const ssize_t length = sysio::calls().readlink(current.c_str(), link.data(), link.size());
    if (length < 0) raise_for_name(errno, FileStep::Open, current);
    link.resize(static_cast<std::size_t>(length));
    if (link.empty()) raise(io::kFileNotFound, FileStep::Open);
    current = link.front() == '/' ? link : folder_of(current) + "/" + link;
  }
  raise(io::kErrnoBase + ELOOP, FileStep::Open);
}

// The file named by the last part of `path` in the open folder `at` that `path`
// names, taken as it stands: a symbolic link there is refused, not followed.
Target name_in(int at, const std::string& path) {
  Target target{path, folder_of(path), name_of(path), std::nullopt, at};
  if (target.name.empty()) raise(io::kInvalidFilename, FileStep::Open);
  struct stat st {};
  if (sysio::calls().fstatat(at, target.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISLNK(st.st_mode)) raise(io::kErrnoBase + ELOOP, FileStep::Open);
    target.state = st;
  } else if (errno != ENOENT) {
    raise_for_name(errno, FileStep::Open, path);
  }
  return target;
}

// --- The names a save uses beside a file ---------------------------------------

// The part of a file's name that its side files carry: the name itself, or for a
// name too long to take more, its start and a hash of the whole, so side files
// never exceed the longest name a folder takes.
std::string side_key(const std::string& name) {
  if (name.size() <= 200) return name;
  std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
  for (const char c : name) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  char hex[24];
  std::snprintf(hex, sizeof hex, "~%016llx", static_cast<unsigned long long>(hash));
  return name.substr(0, 180) + hex;
}

std::string journal_name(const std::string& name) { return "." + side_key(name) + ".wml-journal"; }
// The name a new file has for the moment between being linked in and renamed.
std::string link_name(const std::string& name) { return "." + side_key(name) + ".wml-link"; }
// A named new file, where the file system has no unnamed ones: prefix, the
// writer's process id and a serial in hexadecimal, then "~".
std::string temp_prefix(const std::string& name) { return "." + side_key(name) + ".wml-save-"; }

// The writer's process id of a named new file of `prefix`, or -1 for a name of
// another kind.
pid_t temp_owner(const std::string& entry, const std::string& prefix) {
  if (entry.size() < prefix.size() + 4 || entry.compare(0, prefix.size(), prefix) != 0 || entry.back() != '~') {
    return -1;
  }
  const std::string rest = entry.substr(prefix.size(), entry.size() - prefix.size() - 1);
  const auto dash = rest.find('-');
  if (dash == 0 || dash == std::string::npos || dash + 1 == rest.size()) return -1;
  const auto hex = [](const std::string& s) { return s.find_first_not_of("0123456789abcdef") == std::string::npos; };
  if (!hex(rest.substr(0, dash)) || !hex(rest.substr(dash + 1)) || dash > 8) return -1;
  return static_cast<pid_t>(std::stoul(rest.substr(0, dash), nullptr, 16));
}

// --- Descriptor helpers ----------------------------------------------------------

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

// Whether `name` in `folder` still is the file whose state is `st`.
bool still_named(int folder, const std::string& name, const struct stat& st) {
  struct stat now {};
  if (sysio::calls().fstatat(folder, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0) return same_file(now, st);
  if (errno == ENOENT) return false;
  raise_for_fd(errno, FileStep::Open);
}

// Removes `name` from `folder`; one that is gone already is no failure.
void remove_name(int folder, const std::string& name, const std::string& shown) {
  if (sysio::calls().unlinkat(folder, name.c_str(), 0) != 0 && errno != ENOENT) {
    raise_for_name(errno, FileStep::Remove, shown);
  }
}

// Copies bytes [from, to) of `source` to the same place in `target`.
void copy_range(int source, int target, off_t from, off_t to) {
  if (from >= to) return;
  seek(source, from, FileStep::Read);
  seek(target, from, FileStep::Write);
  std::string block(kBlock, '\0');
  for (off_t left = to - from; left > 0;) {
    const std::size_t want = static_cast<std::size_t>(std::min<off_t>(left, static_cast<off_t>(block.size())));
    const std::size_t got = files::read_some(source, block.data(), want);
    if (got == 0) raise(io::kReadBeyondEnd, FileStep::Read);
    write_all(target, std::string_view(block.data(), got));
    left -= static_cast<off_t>(got);
  }
}

// A page locked for a load (shared) or a save (exclusive), opened once by its name
// in its folder without following a link, and checked through its descriptor.
enum class Access { Load, Save };
struct LockedPage {
  Target target;
  Fd folder;
  Fd page;  // not valid for a new file
  struct stat state {};
};

// The folder of `target`; a failure is named by the target's path, so a missing
// folder is told from a missing file.
Fd open_folder(const Target& target, int flags) {
  if (target.at >= 0) {
    const int fd = try_open_in(target.at, ".", flags, 0);
    if (fd < 0) raise_for_name(errno, FileStep::Open, target.path);
    return Fd(fd);
  }
  for (;;) {
    const int fd = sysio::calls().open(target.folder.c_str(), flags | O_CLOEXEC | O_NOCTTY, 0);
    if (fd >= 0) return Fd(fd);
    if (errno != EINTR) raise_for_name(errno, FileStep::Open, target.path);
  }
}

// The page at `path`, or with `at` given, the one it names in that open folder.
LockedPage lock_page(const std::string& path, Access access, int at = -1) {
  for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
    LockedPage p;
    p.target = at >= 0 ? name_in(at, path) : follow_links(path);
    const Target& t = p.target;
    // A load needs no right to read the folder; a save syncs it.
    const int folder_flags = (access == Access::Save ? O_RDONLY : O_PATH) | O_DIRECTORY;
    p.folder = open_folder(t, folder_flags);
    if (!t.state) {
      if (access == Access::Load) raise_for_name(ENOENT, FileStep::Open, t.path);
      return p;
    }
    // What is not a plain file is refused before it is opened: a FIFO or device
    // must not be waited on or written to.
    if (!S_ISREG(t.state->st_mode)) raise(io::kAccessDenied, FileStep::Open);
    const int flags = (access == Access::Save ? O_WRONLY : O_RDONLY) | O_NOFOLLOW | O_NONBLOCK;
    const int fd = try_open_in(p.folder.get(), t.name, flags, 0);
    if (fd < 0) {
      if (errno == ELOOP || errno == ENOENT) continue;  // the name changed since it was looked at
      raise_for_name(errno, FileStep::Open, t.path);
    }
    p.page = Fd(fd);
    p.state = files::fstat_fd(fd);
    // The mode bits are checked for a save because root would be let through.
    if (!S_ISREG(p.state.st_mode) || (access == Access::Save && (p.state.st_mode & S_IWUSR) == 0)) {
      raise(io::kAccessDenied, FileStep::Open);
    }
    lock(fd, access == Access::Save ? LOCK_EX : LOCK_SH);
    // Another save may have put a new file under the name while this one waited.
    if (!still_named(p.folder.get(), t.name, p.state)) continue;
    p.state = files::fstat_fd(fd);
    return p;
  }
  raise(io::kSharingViolation, FileStep::Open);
}

// The end of a journal: what it is for, and how many bytes before it are the page.
struct Trailer {
  char magic[8];
  std::uint64_t inode;
  std::uint64_t size;
};
constexpr char kJournalMagic[8] = {'W', 'M', 'L', 'J', 'R', 'N', 'L', '1'};

std::string journal_kept(const IoError& error, const std::string& journal) {
  return std::string(error.what()) + ". The new page is kept in " + journal +
         " and put in place by the next load or save of the page";
}

// Sets aside the blocks of a page of `size` bytes without changing its size or
// bytes; false where the file system cannot, and the space is found by writing.
bool reserve(int page, off_t size) {
  if (size == 0) return true;
  while (sysio::calls().fallocate(page, FALLOC_FL_KEEP_SIZE, 0, size) != 0) {
    if (errno == EINTR) continue;
    if (errno == EOPNOTSUPP || errno == ENOSYS) return false;
    raise_for_fd(errno, FileStep::Reserve);
  }
  return true;
}

// Rewrites `page` from bytes [0, size) of `source`, in place: it is never emptied,
// only cut to its new size at the end, and synced.
void rewrite(int page, int source, off_t size) {
  copy_range(source, page, 0, size);
  if (sysio::calls().ftruncate(page, size) != 0) raise_for_fd(errno, FileStep::Truncate);
  sync_fd(page);
}

// Finishes the rewrite in place that a journal beside the locked page holds, and
// removes the journal. A journal that is not whole or is not this file's is left
// by a load and removed by a save, which is about to write the whole file anyway.
void finish_rewrite(LockedPage& p, Access access, const RecoveryNotice& finished) {
  const std::string name = journal_name(p.target.name);
  const std::string shown = p.target.folder + "/" + name;
  const int fd = try_open_in(p.folder.get(), name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK, 0);
  if (fd < 0) {
    if (errno == ENOENT) return;
    raise_for_name(errno, FileStep::Journal, shown);
  }
  Fd journal(fd);
  const struct stat st = files::fstat_fd(fd);
  Trailer trailer{};
  bool whole = S_ISREG(st.st_mode) && st.st_dev == p.state.st_dev && st.st_size >= static_cast<off_t>(sizeof trailer);
  if (whole) {
    seek(fd, st.st_size - static_cast<off_t>(sizeof trailer), FileStep::Read);
    auto* out = reinterpret_cast<char*>(&trailer);
    for (std::size_t got = 0; got < sizeof trailer;) {
      const std::size_t more = files::read_some(fd, out + got, sizeof trailer - got);
      if (more == 0) raise(io::kReadBeyondEnd, FileStep::Read);
      got += more;
    }
    whole = std::memcmp(trailer.magic, kJournalMagic, sizeof kJournalMagic) == 0 &&
            trailer.inode == static_cast<std::uint64_t>(p.state.st_ino) &&
            trailer.size == static_cast<std::uint64_t>(st.st_size) - sizeof trailer;
  }
  if (!whole) {
    journal.close();
    if (access == Access::Save) remove_name(p.folder.get(), name, shown);
    return;
  }
  const auto size = static_cast<off_t>(trailer.size);
  try {
    if (!reserve(p.page.get(), size)) copy_range(fd, p.page.get(), p.state.st_size, size);
    rewrite(p.page.get(), fd, size);
    journal.close();
  } catch (const IoError& error) {
    throw IoError(error.code(), error.step(), journal_kept(error, shown));
  }
  remove_name(p.folder.get(), name, shown);
  sync_fd(p.folder.get());
  p.state = files::fstat_fd(p.page.get());
  if (finished) finished(p.target.path);
}

// Links the unnamed file `fd` into `folder` as `name`: by its descriptor where the
// process may, else through /proc.
bool link_unnamed(int fd, int folder, const std::string& name) {
  if (sysio::calls().linkat(fd, "", folder, name.c_str(), AT_EMPTY_PATH) == 0) return true;
  if (errno != ENOENT) return false;
  const std::string proc = "/proc/self/fd/" + std::to_string(fd);
  return sysio::calls().linkat(AT_FDCWD, proc.c_str(), folder, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

// Removes the named new files of `name` whose writers are gone: the process whose
// id the name holds is not running here, and nobody holds the file's lock.
void remove_stale_temps(int folder, const std::string& name) {
  const int fd = try_open_in(folder, ".", O_RDONLY | O_DIRECTORY, 0);
  if (fd < 0) return;
  DIR* dir = sysio::calls().fdopendir(fd);
  if (!dir) {
    sysio::calls().close(fd);
    return;
  }
  const std::string prefix = temp_prefix(name);
  while (const dirent* entry = sysio::calls().readdir(dir)) {
    const std::string found = entry->d_name;
    const pid_t owner = temp_owner(found, prefix);
    if (owner <= 0 || owner == getpid()) continue;
    if (sysio::calls().kill(owner, 0) == 0 || errno == EPERM) continue;
    const int temp = try_open_in(folder, found, O_RDONLY | O_NOFOLLOW | O_NONBLOCK, 0);
    if (temp < 0) continue;
    Fd held(temp);
    struct stat st {};
    if (sysio::calls().fstat(temp, &st) == 0 && S_ISREG(st.st_mode) &&
        sysio::calls().flock(temp, LOCK_EX | LOCK_NB) == 0 && still_named(folder, found, st)) {
      sysio::calls().unlinkat(folder, found.c_str(), 0);
    }
  }
  sysio::calls().closedir(dir);
}

// The file that takes the new bytes, beside the target: unnamed where the file
// system allows, so a killed save leaves nothing; else named, locked for as long as
// it is written, and removed again unless it has become the target or the journal.
class NewFile {
public:
  NewFile(int folder, const Target& target, mode_t mode) : folder_(folder) {
    const int fd = try_open_in(folder, ".", O_TMPFILE | O_RDWR, mode);
    if (fd >= 0) {
      fd_ = Fd(fd);
      return;
    }
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) raise_for_name(errno, FileStep::Open, target.path);
    remove_stale_temps(folder, target.name);
    static std::atomic<unsigned> serial{0};
    char unique[40];
    for (int attempt = 0;; ++attempt) {
      std::snprintf(unique, sizeof unique, "%x-%x~", static_cast<unsigned>(getpid()), serial++);
      name_ = temp_prefix(target.name) + unique;
      const int named = try_open_in(folder, name_, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, mode);
      if (named >= 0) {
        fd_ = Fd(named);
        break;
      }
      if (errno != EEXIST || attempt >= 100) {
        name_.clear();
        raise_for_name(errno, FileStep::Open, target.path);
      }
    }
    lock(fd_.get(), LOCK_EX);  // held while it is written: it is not stale
  }
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;
  ~NewFile() {
    fd_ = Fd();
    if (!name_.empty() && !kept_) sysio::calls().unlinkat(folder_, name_.c_str(), 0);
  }
  int fd() const { return fd_.get(); }
  void close() { fd_.close(); }

  // Gives the new file the name `name` in the folder (one not there yet). The name
  // must not exist yet for an unnamed file; a named one is renamed over it.
  void name_as(const std::string& name, FileStep step, const std::string& shown) {
    if (name_.empty()) {
      if (!link_unnamed(fd_.get(), folder_, name)) raise_for_name(errno, step, shown);
    } else {
      if (sysio::calls().renameat(folder_, name_.c_str(), folder_, name.c_str()) != 0) {
        raise_for_name(errno, step, shown);
      }
      kept_ = true;
    }
  }

  // Puts the new file in place of `name` in the folder, replacing what is there.
  void replace(const std::string& name, const std::string& shown) {
    if (!name_.empty()) {
      if (sysio::calls().renameat(folder_, name_.c_str(), folder_, name.c_str()) != 0) {
        raise_for_name(errno, FileStep::Rename, shown);
      }
      kept_ = true;
      return;
    }
    // An unnamed file is linked under a name of its own, which is renamed at once.
    // Saves in the folder take its lock for that moment, so the name a killed save
    // left there can be removed.
    const std::string between = link_name(name);
    lock(folder_, LOCK_EX);
    struct Unlock {
      int fd;
      ~Unlock() { sysio::calls().flock(fd, LOCK_UN); }
    } unlock{folder_};
    if (!link_unnamed(fd_.get(), folder_, between)) {
      if (errno != EEXIST) raise_for_name(errno, FileStep::Link, shown);
      remove_name(folder_, between, shown);
      if (!link_unnamed(fd_.get(), folder_, between)) raise_for_name(errno, FileStep::Link, shown);
    }
    if (sysio::calls().renameat(folder_, between.c_str(), folder_, name.c_str()) != 0) {
      const int err = errno;
      sysio::calls().unlinkat(folder_, between.c_str(), 0);
      raise_for_name(err, FileStep::Rename, shown);
    }
  }

private:
  int folder_;
  Fd fd_;
  std::string name_;  // empty for an unnamed file
  bool kept_ = false;
};

bool not_permitted(int err) { return err == EPERM || err == EACCES || err == ENOTSUP || err == EOPNOTSUPP; }

// The extended attributes of `from` (user.*, ACLs, security labels, ...) onto `to`,
// which loses those of its own that `from` lacks (a folder's default ACL). Those
// this process may not set, or the file system cannot hold, are left out.
void copy_attributes(int from, int to) {
  const auto names_of = [](int fd) {
    for (int attempt = 0;; ++attempt) {
      const ssize_t size = sysio::calls().flistxattr(fd, nullptr, 0);
      if (size < 0) {
        if (errno == ENOTSUP || errno == EOPNOTSUPP) return std::string();
        raise_for_fd(errno, FileStep::Attributes);
      }
      std::string list(static_cast<std::size_t>(size), '\0');
      const ssize_t got = size == 0 ? 0 : sysio::calls().flistxattr(fd, list.data(), list.size());
      if (got >= 0) {
        list.resize(static_cast<std::size_t>(got));
        return list;
      }
      if (errno != ERANGE || attempt > 10) raise_for_fd(errno, FileStep::Attributes);
    }
  };
  const auto each = [](const std::string& list, const auto& visit) {
    for (std::size_t at = 0; at < list.size();) {
      const std::size_t end = list.find('\0', at);
      const std::string name = list.substr(at, end - at);
      if (!name.empty()) visit(name);
      at = end == std::string::npos ? list.size() : end + 1;
    }
  };
  const std::string wanted = names_of(from);
  each(names_of(to), [&](const std::string& name) {
    bool kept = false;
    each(wanted, [&](const std::string& other) { kept = kept || other == name; });
    if (!kept && sysio::calls().fremovexattr(to, name.c_str()) != 0 && !not_permitted(errno) && errno != ENODATA) {
      raise_for_fd(errno, FileStep::Attributes);
    }
  });
  each(wanted, [&](const std::string& name) {
    std::string value;
    for (int attempt = 0;; ++attempt) {
      const ssize_t size = sysio::calls().fgetxattr(from, name.c_str(), nullptr, 0);
      if (size < 0) {
        if (errno == ENODATA || not_permitted(errno)) return;
        raise_for_fd(errno, FileStep::Attributes);
      }
      value.resize(static_cast<std::size_t>(size));
      const ssize_t got = size == 0 ? 0 : sysio::calls().fgetxattr(from, name.c_str(), value.data(), value.size());
      if (got >= 0) {
        value.resize(static_cast<std::size_t>(got));
        break;
      }
      if (errno == ENODATA) return;
      if (errno != ERANGE || attempt > 10) raise_for_fd(errno, FileStep::Attributes);
    }
    if (sysio::calls().fsetxattr(to, name.c_str(), value.data(), value.size(), 0) != 0 && !not_permitted(errno)) {
      raise_for_fd(errno, FileStep::Attributes);
    }
  });
}

}  // namespace

struct PreparedReplacement::State {
  LockedPage page;
  bool locked = false;    // the page's lock is held
  bool in_place = false;  // a file with several links: rewritten from a journal
  off_t size = 0;         // of the new bytes
  std::optional<NewFile> file;
  bool committed = false;
};

namespace {

std::unique_ptr<PreparedReplacement::State> prepare(const std::string& path, const Fill& fill,
                                                    const RecoveryNotice& finished, int at = -1) {
  auto s = std::make_unique<PreparedReplacement::State>();
  s->page = lock_page(path, Access::Save, at);
  s->locked = s->page.page.valid();
  LockedPage& p = s->page;
  if (s->locked) finish_rewrite(p, Access::Save, finished);
  s->in_place = s->locked && p.state.st_nlink > 1;
  // A new file gets the system's default rights; a replaced one is private until
  // it has the old file's rights, and a journal stays private.
  s->file.emplace(p.folder.get(), p.target, s->locked ? S_IRUSR | S_IWUSR : 0666);
  const int fd = s->file->fd();
  ChunkWriter out(fd);
  fill(out);
  s->size = files::fstat_fd(fd).st_size;
  if (s->in_place) {
    Trailer trailer{};
    std::memcpy(trailer.magic, kJournalMagic, sizeof kJournalMagic);
    trailer.inode = static_cast<std::uint64_t>(p.state.st_ino);
    trailer.size = static_cast<std::uint64_t>(s->size);
    write_all(fd, std::string_view(reinterpret_cast<const char*>(&trailer), sizeof trailer));
  } else if (s->locked) {
    // Owner first: a change of owner clears the set-id bits the mode then restores,
    // and a file's capabilities, which the attributes then restore.
    if (sysio::calls().fchown(fd, p.state.st_uid, p.state.st_gid) != 0 && errno != EPERM) {
      raise_for_fd(errno, FileStep::Chown);
    }
    copy_attributes(p.page.get(), fd);
    if (sysio::calls().fchmod(fd, p.state.st_mode & 07777) != 0) raise_for_fd(errno, FileStep::Chmod);
  }
  return s;
}

void commit_in_place(PreparedReplacement::State& s) {
  LockedPage& p = s.page;
  const std::string name = journal_name(p.target.name);
  const std::string shown = p.target.folder + "/" + name;
  const int page = p.page.get();
  const int journal = s.file->fd();
  const off_t old_size = files::fstat_fd(page).st_size;
  // The space first: a full disk fails here with the page untouched.
  const bool reserved = reserve(page, s.size);
  s.file->name_as(name, FileStep::Journal, shown);
  bool touched = false;  // the page may differ from its old bytes
  try {
    sync_fd(p.folder.get());
    if (!reserved && s.size > old_size) {
      // Where space cannot be reserved, the page grows by its new tail first, and
      // is cut back to its old bytes when that fails.
      touched = true;
      try {
        copy_range(journal, page, old_size, s.size);
        sync_fd(page);
      } catch (const IoError&) {
        touched = sysio::calls().ftruncate(page, old_size) != 0 || sysio::calls().fsync(page) != 0;
        throw;
      }
    }
    touched = true;
    rewrite(page, journal, s.size);
    s.file->close();
    remove_name(p.folder.get(), name, shown);
  } catch (const IoError& error) {
    // Untouched, the page needs no journal; otherwise the journal finishes it later.
    if (!touched && sysio::calls().unlinkat(p.folder.get(), name.c_str(), 0) == 0) throw;
    throw IoError(error.code(), error.step(), journal_kept(error, shown));
  }
  sync_fd(p.folder.get());
}

}  // namespace

PreparedReplacement::PreparedReplacement(std::unique_ptr<State> state) : state_(std::move(state)) {}
PreparedReplacement::PreparedReplacement(PreparedReplacement&&) noexcept = default;
PreparedReplacement& PreparedReplacement::operator=(PreparedReplacement&&) noexcept = default;
PreparedReplacement::~PreparedReplacement() = default;

int PreparedReplacement::fd() const { return state_->file->fd(); }

void PreparedReplacement::commit(FolderSync folder) {
  State& s = *state_;
  if (s.committed) return;
  LockedPage& p = s.page;
  if (p.page.valid() && !s.locked) {
    lock(p.page.get(), LOCK_EX);
    s.locked = true;
    // A rewrite in place is for the file it was prepared for.
    if (s.in_place && !still_named(p.folder.get(), p.target.name, p.state)) {
      raise(io::kSharingViolation, FileStep::Lock);
    }
  }
  if (s.in_place) {
    commit_in_place(s);
  } else {
    // An unnamed file is linked in through its descriptor, so it is closed after.
    s.file->replace(p.target.name, p.target.path);
    s.file->close();
    if (folder == FolderSync::Now) sync_fd(p.folder.get());
  }
  s.committed = true;
  if (p.page.valid()) p.page.close();
  p.folder.close();
}

PreparedReplacement prepare_replacement(const std::string& path, const Fill& fill, const RecoveryNotice& finished) {
  return prepare_replacement_in(-1, path, fill, finished);
}

PreparedReplacement prepare_replacement_in(int folder, const std::string& path, const Fill& fill,
                                           const RecoveryNotice& finished) {
  auto state = prepare(path, fill, finished, folder);
  // Released until commit, so a batch that holds two names of one file never
  // waits on itself.
  if (state->locked && sysio::calls().flock(state->page.page.get(), LOCK_UN) == 0) state->locked = false;
  return PreparedReplacement(std::move(state));
}

void ChunkWriter::write(std::string_view chunk) {
  write_all(fd_, chunk);
  written_ += chunk.size();
  // A large file goes to the disk while it is written, so that its sync waits for
  // its last part only. A failure here is one the sync reports.
  constexpr std::uint64_t kWriteBehind = std::uint64_t{8} << 20;
  if (written_ - sent_ >= kWriteBehind) {
    sysio::calls().sync_file_range(fd_, static_cast<off_t>(sent_), static_cast<off_t>(written_ - sent_),
                                   SYNC_FILE_RANGE_WRITE);
    sent_ = written_;
  }
}

void replace_file(const std::string& path, const Fill& fill, const RecoveryNotice& finished) {
  PreparedReplacement prepared(prepare(path, fill, finished));
  sync_fd(prepared.fd());
  prepared.commit();
}

void replace_file(const std::string& path, std::string_view bytes, const RecoveryNotice& finished) {
  replace_file(
      path, [bytes](ChunkWriter& out) { out.write(bytes); }, finished);
}

files::Fd open_for_reading(const std::string& path, const RecoveryNotice& finished) {
  LockedPage p = lock_page(path, Access::Load);
  const int fd = try_open_in(p.folder.get(), journal_name(p.target.name), O_RDONLY | O_NOFOLLOW | O_NONBLOCK, 0);
  if (fd < 0) {
    if (errno != ENOENT) raise_for_name(errno, FileStep::Open, p.target.path);
    p.folder.close();
    return std::move(p.page);
  }
  files::Fd(fd).close();
  // A rewrite was cut short: it is finished under the exclusive lock, and the page
  // opened again for reading. A journal that is not this file's stays, and the
  // page is read as it is.
  p.page.close();
  p.folder.close();
  LockedPage mend = lock_page(path, Access::Save);
  if (mend.page.valid()) {
    finish_rewrite(mend, Access::Load, finished);
    mend.page.close();
  }
  mend.folder.close();
  LockedPage again = lock_page(path, Access::Load);
  again.folder.close();
  return std::move(again.page);
}

}  // namespace wml
