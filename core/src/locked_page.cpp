// A page locked for a load or a save, and the rewrite in place that a save cut
// short, finished (see locked_page.h). Every system call goes through
// sysio::calls(), every failure raises IoError with the code and step of the call
// that failed, and every descriptor is closed on every path.

#include "locked_page.h"

#include <fcntl.h>
#include <linux/falloc.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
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

// Symbolic links followed before a save gives up, as the system itself does.
constexpr int kMaxLinkHops = 40;
// Times a name may change under a load or save before it gives up.
constexpr int kMaxAttempts = 100;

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

}  // namespace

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

namespace {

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

}  // namespace

// The page at `path`, or with `at` given, the one it names in that open folder.
LockedPage lock_page(const std::string& path, Access access, int at) {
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

namespace {

// --- Journals and the mark of a rewrite in place ----------------------------------

// Longer marks are not set: the page gets an unmarked journal.
constexpr std::size_t kMaxMark = 2048;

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

}  // namespace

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
  return std::string(error.what()) + ". " +
         wml::fill_in(
             wml::translated("The new page is kept in {0} and put in place by the next load or save of the page"),
             {journal});
}

namespace {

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

}  // namespace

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

namespace {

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
  throw IoError(
      io::kSharingViolation, FileStep::Journal,
      io_message(io::kSharingViolation) + ". " +
          (shown ? wml::fill_in(wml::translated("An interrupted save cut this page short, and the journal "
                                                "that finishes it ({0}) is gone; saving the page again "
                                                "replaces it"),
                                {mark.path})
                 : std::string(wml::translated("An interrupted save cut this page short, and the journal that "
                                               "finishes it is gone; saving the page again replaces it"))));
}

}  // namespace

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

namespace {

// What a rewrite in place left beside a page locked for a load: nothing, only what
// is to be removed, or a rewrite to finish before the page may be read.
enum class Leftover { None, Debris, Pending };

Leftover leftover_of(const LockedPage& p) {
  if (const std::optional<Mark> mark = read_mark(p.page.get())) {
    return mark->stage == Mark::Stage::Pending ? Leftover::Pending : Leftover::Debris;
  }
  // Most pages have none: a look at the journal's name tells so without taking a
  // descriptor, which threads that open pages side by side would wait on each other for.
  const std::string name = journal_name(p.target.name);
  struct stat st {};
  if (sysio::calls().fstatat(p.folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return Leftover::None;
    raise_for_name(errno, FileStep::Open, p.target.path);
  }
  const std::optional<Journal> j = open_journal(p.folder.get(), name, p.target.path, p.state, FileStep::Open);
  if (!j || !j->of_page) return Leftover::None;
  return j->marked ? Leftover::Debris : Leftover::Pending;
}

// Links the unnamed file `fd` into `folder` as `name`: by its descriptor where the
// process may, else through /proc.
}  // namespace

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
