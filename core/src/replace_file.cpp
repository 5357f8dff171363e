// Replacing a file safely (see replace_file.h): the new file beside the page, its
// owner, mode and extended attributes, and the commit. Every system call goes
// through sysio::calls(), every failure raises IoError with the code and step of
// the call that failed, and every descriptor is closed on every path.

#include "replace_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>

#include "locked_page.h"
#include "sysio.h"
#include "wmlcore/fileio.h"
#include "wmli18n/messages.h"

namespace wml {
namespace {

using files::copy_range;
using files::Fd;
using files::lock;
using files::raise;
using files::raise_for_fd;
using files::raise_for_name;
using files::remove_name;
using files::seek;
using files::still_named;
using files::sync_fd;
using files::try_open_in;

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
// Where the folder takes no new file and `may_hold_in_memory`, the bytes are held
// in memory instead, for a rewrite of the target in place.
class NewFile {
public:
  NewFile(int folder, const Target& target, mode_t mode, bool may_hold_in_memory) : folder_(folder) {
    const int fd = try_open_in(folder, ".", O_TMPFILE | O_RDWR, mode);
    if (fd >= 0) {
      fd_ = Fd(fd);
      return;
    }
    if (may_hold_in_memory && refuses_new_files(errno)) {
      hold_in_memory();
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
        if (may_hold_in_memory && refuses_new_files(errno)) {
          hold_in_memory();
          return;
        }
        raise_for_name(errno, FileStep::Open, target.path);
      }
    }
    lock(fd_.get(), LOCK_EX);  // held while it is written: it is not stale
  }
  // The new bytes held in memory from the start, for a folder that may not be read.
  explicit NewFile(int folder) : folder_(folder) { hold_in_memory(); }
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;
  ~NewFile() {
    fd_ = Fd();
    if (!name_.empty() && !kept_) sysio::calls().unlinkat(folder_, name_.c_str(), 0);
  }
  int fd() const { return fd_.get(); }
  bool in_memory() const { return in_memory_; }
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

  // Puts the new file in place of `name` in the folder, replacing what is there;
  // `absent` says nothing was there when the save began.
  void replace(const std::string& name, const std::string& shown, bool absent) {
    // An unnamed file for a name still free is linked in under it at once.
    if (absent && name_.empty()) {
      if (link_unnamed(fd_.get(), folder_, name)) return;
      if (errno != EEXIST) raise_for_name(errno, FileStep::Link, shown);
    }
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
  static bool refuses_new_files(int err) { return err == EACCES || err == EPERM; }
  void hold_in_memory() {
    const int fd = sysio::calls().memfd_create("wml-page", MFD_CLOEXEC);
    if (fd < 0) raise_for_fd(errno, FileStep::Open);
    fd_ = Fd(fd);
    in_memory_ = true;
  }

  int folder_;
  Fd fd_;
  std::string name_;  // empty for an unnamed file
  bool kept_ = false;
  bool in_memory_ = false;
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
    if (name == kMarkAttribute) return;  // the old file's rewrite, not the new file's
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

// How a save puts its new bytes in place.
enum class Way {
  Replace,  // a new file renamed over the old one
  Journal,  // a file with several links: rewritten in place from a journal beside it
  Direct,   // a file in a folder that takes no new file: rewritten in place from memory
};

struct PreparedReplacement::State {
  LockedPage page;
  bool locked = false;  // the page's lock is held
  Way way = Way::Replace;
  off_t size = 0;  // of the new bytes
  std::optional<NewFile> file;
  std::optional<Mark> left;  // the mark of a cut rewrite this save supersedes
  bool committed = false;
};

namespace {

std::unique_ptr<PreparedReplacement::State> prepare(const std::string& path, const Fill& fill,
                                                    const RecoveryNotice& finished, int at = -1) {
  auto s = std::make_unique<PreparedReplacement::State>();
  s->page = lock_page(path, Access::Save, at);
  s->locked = s->page.page.valid();
  LockedPage& p = s->page;
  if (s->locked) s->left = finish_rewrite(p, Access::Save, finished);
  // A new file gets the system's default rights; a replaced one is private until
  // it has the old file's rights, and a journal stays private.
  if (s->locked && !p.folder_readable) {
    s->file.emplace(p.folder.get());
  } else {
    s->file.emplace(p.folder.get(), p.target, s->locked ? S_IRUSR | S_IWUSR : 0666, s->locked);
  }
  if (s->file->in_memory()) {
    s->way = Way::Direct;
  } else if (s->locked && p.state.st_nlink > 1) {
    s->way = Way::Journal;
  }
  const int fd = s->file->fd();
  ChunkWriter out(fd);
  fill(out);
  s->size = static_cast<off_t>(out.written());
  if (s->way == Way::Journal) {
    Trailer trailer{};
    std::memcpy(trailer.magic, kMarkedMagic, sizeof kMarkedMagic);
    trailer.inode = static_cast<std::uint64_t>(p.state.st_ino);
    trailer.size = static_cast<std::uint64_t>(s->size);
    write_all(fd, std::string_view(reinterpret_cast<const char*>(&trailer), sizeof trailer));
  } else if (s->way == Way::Replace && s->locked) {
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

// Where space could not be reserved, a page that grows takes its new tail from
// `source` first, and is cut back to its old bytes when that fails; `touched`
// tells whether it may differ from them.
void grow_first(int page, int source, off_t old_size, off_t size, bool& touched) {
  if (size <= old_size) return;
  touched = true;
  try {
    copy_range(source, page, old_size, size);
    sync_fd(page);
  } catch (const IoError&) {
    touched = sysio::calls().ftruncate(page, old_size) != 0 || sysio::calls().fsync(page) != 0;
    throw;
  }
}

// Puts back the mark a page had before this save set its own; whether it could.
bool restore_mark(int page, const std::optional<Mark>& previous) {
  try {
    if (!previous || !write_mark(page, *previous)) clear_mark(page);
    return true;
  } catch (const IoError&) {
    return false;
  }
}

void commit_in_place(PreparedReplacement::State& s) {
  LockedPage& p = s.page;
  const std::string name = journal_name(p.target.name);
  const std::string shown = p.target.folder + "/" + name;
  const int page = p.page.get();
  const int journal = s.file->fd();
  const off_t old_size = files::fstat_fd(page).st_size;
  const std::optional<std::string> folder = absolute_folder(p.target.folder);
  Mark mark{Mark::Stage::Naming, static_cast<std::uint64_t>(files::fstat_fd(journal).st_ino),
            folder ? *folder + "/" + name : std::string()};
  // The space first: a full disk fails here with the page untouched.
  const bool reserved = reserve(page, s.size);
  bool marked = false;    // the page carries this save's mark
  bool remarked = false;  // its mark may differ from the one it had
  bool named = false;     // the journal is in the folder
  bool touched = false;   // the page may differ from its old bytes
  try {
    // The mark goes on the page before the journal is named, so whatever is left
    // is found through any name of the page. A page that cannot carry it has its
    // journal found by the name saved alone.
    const auto unmarked_journal = [&] {
      seek(journal, s.size, FileStep::Journal);
      write_all(journal, std::string_view(kJournalMagic, sizeof kJournalMagic));
      sync_fd(journal);
    };
    remarked = folder.has_value();
    marked = remarked && write_mark(page, mark);
    if (!marked) unmarked_journal();
    s.file->name_as(name, FileStep::Journal, shown);
    named = true;
    sync_fd(p.folder.get());
    mark.stage = Mark::Stage::Pending;
    if (marked && !write_mark(page, mark)) {
      clear_mark(page);
      marked = false;
      unmarked_journal();
    }
    if (!reserved) grow_first(page, journal, old_size, s.size, touched);
    touched = true;
    rewrite(page, journal, s.size);
    mark.stage = Mark::Stage::Done;
    if (marked && !write_mark(page, mark)) {
      clear_mark(page);
      marked = false;
    }
    s.file->close();
    remove_name(p.folder.get(), name, shown);
  } catch (const IoError& error) {
    // Untouched, the page needs no journal once its mark is as it was; otherwise
    // the journal finishes it later.
    if (!touched && (!remarked || restore_mark(page, s.left)) &&
        (!named || sysio::calls().unlinkat(p.folder.get(), name.c_str(), 0) == 0)) {
      throw;
    }
    throw IoError(error.code(), error.step(), journal_kept(error, shown));
  }
  sync_fd(p.folder.get());
  if (marked || s.left) clear_mark(page);
}

// The page rewritten in place from the new bytes in memory, where its folder takes
// no journal: a crash in the middle leaves it cut, and nothing to finish it.
void commit_direct(PreparedReplacement::State& s) {
  const int page = s.page.page.get();
  const int source = s.file->fd();
  const off_t old_size = files::fstat_fd(page).st_size;
  bool touched = false;
  try {
    // The space first: a full disk fails here with the page untouched.
    if (!reserve(page, s.size)) grow_first(page, source, old_size, s.size, touched);
    touched = true;
    rewrite(page, source, s.size);
    if (s.left) clear_mark(page);
  } catch (const IoError& error) {
    if (!touched) throw;
    throw IoError(error.code(), error.step(),
                  std::string(error.what()) + ". " +
                      wml::translated("The page was being rewritten in place and may be cut short"));
  }
  s.file->close();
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
    if (s.way != Way::Replace && !still_named(p.folder.get(), p.target.name, p.state)) {
      raise(io::kSharingViolation, FileStep::Lock);
    }
  }
  switch (s.way) {
    case Way::Journal:
      commit_in_place(s);
      break;
    case Way::Direct:
      commit_direct(s);
      break;
    case Way::Replace:
      // An unnamed file is linked in through its descriptor, so it is closed after.
      s.file->replace(p.target.name, p.target.path, !p.target.state);
      s.file->close();
      if (folder == FolderSync::Now) sync_fd(p.folder.get());
      break;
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

}  // namespace wml
