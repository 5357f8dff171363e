// The safe replacement of a file (see replace_file.h). Every system call goes
// through sysio::calls(), every failure raises IoError with the code and step of
// the call that failed, and every descriptor is closed on every path.

#include "replace_file.h"

#include <fcntl.h>
#include <linux/falloc.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>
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
  bool folder_readable = true;  // false: open only as a path, for a save that takes no new file
  Fd page;                      // not valid for a new file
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
    // A load needs no right to read the folder; a save syncs it, unless the folder
    // may not be read, where a page that is there is rewritten in place.
    if (access == Access::Load) {
      p.folder = open_folder(t, O_PATH | O_DIRECTORY);
    } else {
      try {
        p.folder = open_folder(t, O_RDONLY | O_DIRECTORY);
      } catch (const IoError& error) {
        if (error.code() != io::kAccessDenied || !t.state) throw;
        p.folder = open_folder(t, O_PATH | O_DIRECTORY);
        p.folder_readable = false;
      }
    }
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

// --- Journals and the mark of a rewrite in place ----------------------------------

// The end of a journal: what it is for, and how many bytes before it are the page.
// A journal whose rewrite the page's mark names (see below) ends in kMarkedMagic;
// one beside a page that cannot carry the mark ends in kJournalMagic and is found
// by its name alone.
struct Trailer {
  char magic[8];
  std::uint64_t inode;
  std::uint64_t size;
};
constexpr char kJournalMagic[8] = {'W', 'M', 'L', 'J', 'R', 'N', 'L', '1'};
constexpr char kMarkedMagic[8] = {'W', 'M', 'L', 'J', 'R', 'N', 'M', '1'};

// The mark: an extended attribute of the page itself, so every hard link of it
// shares it, set before a rewrite in place names its journal and taken away after
// the journal is gone. It names the journal by inode and absolute path, with the
// stage of the rewrite: "N" while the journal is being named and the page is
// untouched, "P" while the page may be cut and the journal holds its new bytes, "D"
// once the page is whole again. A journal is thus always found from the page, and
// one in stage N or D is only removed.
constexpr char kMarkAttribute[] = "user.wml-rewrite";
// Longer marks are not set: the page gets an unmarked journal.
constexpr std::size_t kMaxMark = 2048;

struct Mark {
  enum class Stage : char { Naming = 'N', Pending = 'P', Done = 'D' };
  Stage stage = Stage::Pending;
  std::uint64_t journal = 0;  // its inode; 0 in a mark that names no journal
  std::string path;           // absolute
};

std::string mark_value(const Mark& mark) {
  return std::string(1, static_cast<char>(mark.stage)) + " " + std::to_string(mark.journal) + " " + mark.path;
}

// The mark a value holds; one that cannot be read says a rewrite is pending and
// names no journal, so no load trusts the page.
Mark parse_mark(std::string_view value) {
  Mark mark;
  if (value.size() < 5 || (value[0] != 'N' && value[0] != 'P' && value[0] != 'D') || value[1] != ' ') return mark;
  const auto space = value.find(' ', 2);
  if (space == std::string_view::npos || value[space + 1] != '/') return mark;
  std::uint64_t inode = 0;
  const auto [end, error] = std::from_chars(value.data() + 2, value.data() + space, inode);
  if (error != std::errc() || end != value.data() + space) return mark;
  mark.stage = static_cast<Mark::Stage>(value[0]);
  mark.journal = inode;
  mark.path = std::string(value.substr(space + 1));
  return mark;
}

// The mark of the page open as `page`; none where it has none, or its file system
// keeps no extended attributes of users.
std::optional<Mark> read_mark(int page) {
  char value[kMaxMark + 64];
  const ssize_t got = sysio::calls().fgetxattr(page, kMarkAttribute, value, sizeof value);
  if (got >= 0) return parse_mark(std::string_view(value, static_cast<std::size_t>(got)));
  if (errno == ERANGE) return Mark{};
  if (errno == ENODATA || errno == ENOTSUP || errno == EOPNOTSUPP) return std::nullopt;
  raise_for_fd(errno, FileStep::Attributes);
}

// Sets the mark and makes it durable; false where the page cannot carry it (its file
// system or a security policy refuses user attributes, or the mark is too long).
bool write_mark(int page, const Mark& mark) {
  const std::string value = mark_value(mark);
  if (value.size() > kMaxMark) return false;
  if (sysio::calls().fsetxattr(page, kMarkAttribute, value.data(), value.size(), 0) != 0) {
    if (errno == ENOTSUP || errno == EOPNOTSUPP || errno == EPERM || errno == EACCES || errno == E2BIG ||
        errno == ERANGE) {
      return false;
    }
    raise_for_fd(errno, FileStep::Attributes);
  }
  sync_fd(page);
  return true;
}

// Takes the mark away; a mark that is not there is no failure.
void clear_mark(int page) {
  if (sysio::calls().fremovexattr(page, kMarkAttribute) != 0 && errno != ENODATA && errno != ENOTSUP &&
      errno != EOPNOTSUPP) {
    raise_for_fd(errno, FileStep::Attributes);
  }
}

// `folder` as an absolute path, for a mark that a load from any working folder
// follows; none where the working folder cannot be told.
std::optional<std::string> absolute_folder(const std::string& folder) {
  if (!folder.empty() && folder.front() == '/') return folder;
  std::string cwd(4096, '\0');
  if (!sysio::calls().getcwd(cwd.data(), cwd.size())) return std::nullopt;
  cwd.resize(std::strlen(cwd.c_str()));
  if (cwd.empty() || cwd.front() != '/') return std::nullopt;
  return cwd + (cwd.back() == '/' ? "" : "/") + folder;
}

std::string journal_kept(const IoError& error, const std::string& journal) {
  return std::string(error.what()) + ". The new page is kept in " + journal +
         " and put in place by the next load or save of the page";
}

// A journal open for reading.
struct Journal {
  std::string shown;  // its path, for messages
  Fd fd;
  struct stat state {};
  bool of_page = false;  // whole, and for the page it was opened beside
  bool marked = false;   // of a rewrite that the page's mark must name
  off_t size = 0;        // of the page it holds
};

// The journal `name` in `folder`, told whether it is a whole one of the page whose
// state is `page`; none where there is none.
// A failure to open it is a failed `step`, named by `shown`.
std::optional<Journal> open_journal(int folder, const std::string& name, const std::string& shown,
                                    const struct stat& page, FileStep step = FileStep::Journal) {
  const int fd = try_open_in(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK, 0);
  if (fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    raise_for_name(errno, step, shown);
  }
  Journal j{shown, Fd(fd)};
  j.state = files::fstat_fd(fd);
  Trailer trailer{};
  if (!S_ISREG(j.state.st_mode) || j.state.st_dev != page.st_dev ||
      j.state.st_size < static_cast<off_t>(sizeof trailer)) {
    return j;
  }
  seek(fd, j.state.st_size - static_cast<off_t>(sizeof trailer), FileStep::Read);
  auto* out = reinterpret_cast<char*>(&trailer);
  for (std::size_t got = 0; got < sizeof trailer;) {
    const std::size_t more = files::read_some(fd, out + got, sizeof trailer - got);
    if (more == 0) raise(io::kReadBeyondEnd, FileStep::Read);
    got += more;
  }
  j.marked = std::memcmp(trailer.magic, kMarkedMagic, sizeof kMarkedMagic) == 0;
  j.of_page = (j.marked || std::memcmp(trailer.magic, kJournalMagic, sizeof kJournalMagic) == 0) &&
              trailer.inode == static_cast<std::uint64_t>(page.st_ino) &&
              trailer.size == static_cast<std::uint64_t>(j.state.st_size) - sizeof trailer;
  j.size = static_cast<off_t>(trailer.size);
  return j;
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

// The page's rewrite from the journal `j`, put in place.
void apply_journal(int page, Journal& j) {
  try {
    if (!reserve(page, j.size)) copy_range(j.fd.get(), page, files::fstat_fd(page).st_size, j.size);
    rewrite(page, j.fd.get(), j.size);
    j.fd.close();
  } catch (const IoError& error) {
    throw IoError(error.code(), error.step(), journal_kept(error, j.shown));
  }
}

// The journal a mark names, in its folder, when it is one: named as journals are,
// whole, ending as a marked one of this page, and the file the mark names. Only
// such a file is ever applied or removed, whatever a writer of the page put in the
// mark. A folder that cannot be opened is a failed Journal step.
struct MarkedJournal {
  Fd folder;
  std::string name;
  Journal journal;
};

std::optional<MarkedJournal> open_marked_journal(const Mark& mark, const struct stat& page) {
  constexpr std::string_view kSuffix = ".wml-journal";
  const std::string name = name_of(mark.path);
  if (mark.journal == 0 || name.size() <= kSuffix.size() + 1 || name.front() != '.' || !name.ends_with(kSuffix)) {
    return std::nullopt;
  }
  Fd folder(files::open_name(folder_of(mark.path), O_RDONLY | O_DIRECTORY, 0, FileStep::Journal));
  std::optional<Journal> j = open_journal(folder.get(), name, mark.path, page);
  if (!j || !j->of_page || !j->marked || static_cast<std::uint64_t>(j->state.st_ino) != mark.journal) {
    return std::nullopt;
  }
  return MarkedJournal{std::move(folder), name, std::move(*j)};
}

// Removes the journal `found` the page's mark names, if it is still that journal.
void remove_marked_journal(MarkedJournal& found) {
  if (found.journal.fd.valid()) found.journal.fd.close();
  if (still_named(found.folder.get(), found.name, found.journal.state)) {
    remove_name(found.folder.get(), found.name, found.journal.shown);
    sync_fd(found.folder.get());
  }
}

// Removes the journal a mark in stage N or D names, then the mark; whether there
// was a journal to remove. A journal whose folder is gone is gone with it.
bool remove_left_journal(int page, const struct stat& state, const Mark& mark) {
  std::optional<MarkedJournal> found;
  try {
    found = open_marked_journal(mark, state);
  } catch (const IoError&) {
  }
  if (found) remove_marked_journal(*found);
  clear_mark(page);
  return found.has_value();
}

// The refusal of a load of a page that a rewrite in place cut short, where nothing
// holds the bytes that finish it. The journal's path is told when it is one that a
// line of output can show.
[[noreturn]] void raise_cut_page(const Mark& mark) {
  const bool shown = !mark.path.empty() && std::none_of(mark.path.begin(), mark.path.end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
  });
  throw IoError(io::kSharingViolation, FileStep::Journal,
                io_message(io::kSharingViolation) + ". An interrupted save cut this page short, and the journal " +
                    "that finishes it" + (shown ? " (" + mark.path + ")" : std::string()) +
                    " is gone; saving the page again replaces it");
}

// Finishes the rewrite in place that the locked page's mark, or for a page without
// one a journal beside its name, says is pending, and removes what that rewrite
// left. A load refuses a page whose mark names no journal that finishes it; a save,
// which is about to write the whole page anyway, goes on and hands that mark back,
// for it to stay in place if the save fails before it touches the page. A journal
// not this file's is left by a load and removed by a save.
std::optional<Mark> finish_rewrite(LockedPage& p, Access access, const RecoveryNotice& finished) {
  const int page = p.page.get();
  std::optional<Mark> left;
  bool mended = false;
  if (const std::optional<Mark> mark = read_mark(page)) {
    if (mark->stage != Mark::Stage::Pending) {
      // The page is whole. A save cut short after its rewrite ends with its journal
      // gone; one cut short before it never touched the page.
      mended = remove_left_journal(page, p.state, *mark) && mark->stage == Mark::Stage::Done;
    } else {
      std::optional<MarkedJournal> found;
      try {
        found = open_marked_journal(*mark, p.state);
      } catch (const IoError&) {
        if (access == Access::Load) throw;
      }
      if (found) {
        apply_journal(page, found->journal);
        Mark done = *mark;
        done.stage = Mark::Stage::Done;
        if (!write_mark(page, done)) clear_mark(page);
        mended = true;
        try {
          remove_marked_journal(*found);
          clear_mark(page);
        } catch (const IoError&) {
          // The page is whole; a load leaves the journal to the next save.
          if (access == Access::Save) throw;
        }
      } else if (access == Access::Save) {
        left = mark;
      } else {
        raise_cut_page(*mark);
      }
    }
  }
  const std::string name = journal_name(p.target.name);
  const std::string shown = p.target.folder + "/" + name;
  if (std::optional<Journal> j = open_journal(p.folder.get(), name, shown, p.state)) {
    if (j->of_page && !j->marked && !mended) {
      // An unmarked journal, beside a page that could carry no mark.
      apply_journal(page, *j);
      remove_name(p.folder.get(), name, shown);
      sync_fd(p.folder.get());
      mended = true;
    } else {
      // A marked journal the mark does not name never touched the page.
      j->fd.close();
      if (access == Access::Save || (j->of_page && j->marked)) remove_name(p.folder.get(), name, shown);
    }
  }
  p.state = files::fstat_fd(page);
  if (mended && finished) finished(p.target.path);
  return left;
}

// What a rewrite in place left beside a page locked for a load: nothing, only what
// is to be removed, or a rewrite to finish before the page may be read.
enum class Leftover { None, Debris, Pending };

Leftover leftover_of(const LockedPage& p) {
  if (const std::optional<Mark> mark = read_mark(p.page.get())) {
    return mark->stage == Mark::Stage::Pending ? Leftover::Pending : Leftover::Debris;
  }
  const std::optional<Journal> j =
      open_journal(p.folder.get(), journal_name(p.target.name), p.target.path, p.state, FileStep::Open);
  if (!j || !j->of_page) return Leftover::None;
  return j->marked ? Leftover::Debris : Leftover::Pending;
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
  s->size = files::fstat_fd(fd).st_size;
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
                  std::string(error.what()) + ". The page was being rewritten in place and may be cut short");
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
      s.file->replace(p.target.name, p.target.path);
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

files::Fd open_for_reading(const std::string& path, const RecoveryNotice& finished) {
  LockedPage p = lock_page(path, Access::Load);
  const Leftover leftover = leftover_of(p);
  if (leftover == Leftover::None) {
    p.folder.close();
    return std::move(p.page);
  }
  // A rewrite was cut short, or left a journal to remove: that is done under the
  // exclusive lock, and the page opened again for reading. What only needs removing
  // stays where this load may not remove it.
  p.page.close();
  p.folder.close();
  try {
    LockedPage mend = lock_page(path, Access::Save);
    if (mend.page.valid()) {
      finish_rewrite(mend, Access::Load, finished);
      mend.page.close();
    }
    mend.folder.close();
  } catch (const IoError&) {
    if (leftover == Leftover::Pending) throw;
  }
  LockedPage again = lock_page(path, Access::Load);
  again.folder.close();
  return std::move(again.page);
}

}  // namespace wml
