#pragma once
// A page locked for a load or a save, private to the core: its name with the
// symbolic links followed, its folder, the file opened once without following a
// link and checked through its descriptor, held under a shared lock (load) or an
// exclusive one (save); and the rewrite in place a save cut short, finished before
// anything else is done with the page (see replace_file.h for how a save goes).

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

#include "files.h"
#include "wmlcore/pagebase.h"

namespace wml {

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

// A page locked for a load (shared) or a save (exclusive), opened once by its name
// in its folder without following a link, and checked through its descriptor.
enum class Access { Load, Save };
struct LockedPage {
  Target target;
  files::Fd folder;
  bool folder_readable = true;  // false: open only as a path, for a save that takes no new file
  files::Fd page;               // not valid for a new file
  struct stat state {};
};

// The page at `path`, or with `at` given, the one it names in that open folder.
LockedPage lock_page(const std::string& path, Access access, int at = -1);

// --- The names a save uses beside a file -----------------------------------------

std::string journal_name(const std::string& name);
// The name a new file has for the moment between being linked in and renamed.
std::string link_name(const std::string& name);
// A named new file, where the file system has no unnamed ones: prefix, the
// writer's process id and a serial in hexadecimal, then "~".
std::string temp_prefix(const std::string& name);
// The writer's process id of a named new file of `prefix`, or -1 for a name of
// another kind.
pid_t temp_owner(const std::string& entry, const std::string& prefix);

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
inline constexpr char kJournalMagic[8] = {'W', 'M', 'L', 'J', 'R', 'N', 'L', '1'};
inline constexpr char kMarkedMagic[8] = {'W', 'M', 'L', 'J', 'R', 'N', 'M', '1'};

// The mark: an extended attribute of the page itself, so every hard link of it
// shares it, set before a rewrite in place names its journal and taken away after
// the journal is gone. It names the journal by inode and absolute path, with the
// stage of the rewrite: "N" while the journal is being named and the page is
// untouched, "P" while the page may be cut and the journal holds its new bytes, "D"
// once the page is whole again. A journal is thus always found from the page, and
// one in stage N or D is only removed.
inline constexpr char kMarkAttribute[] = "user.wml-rewrite";

struct Mark {
  enum class Stage : char { Naming = 'N', Pending = 'P', Done = 'D' };
  Stage stage = Stage::Pending;
  std::uint64_t journal = 0;  // its inode; 0 in a mark that names no journal
  std::string path;           // absolute
};

// Sets the mark and makes it durable; false where the page cannot carry it (its file
// system or a security policy refuses user attributes, or the mark is too long).
bool write_mark(int page, const Mark& mark);

// Takes the mark away; a mark that is not there is no failure.
void clear_mark(int page);

// `folder` as an absolute path, for a mark that a load from any working folder
// follows; none where the working folder cannot be told.
std::optional<std::string> absolute_folder(const std::string& folder);

// The message of `error` with where the new page is kept, in `journal`.
std::string journal_kept(const IoError& error, const std::string& journal);

// Sets aside the blocks of a page of `size` bytes without changing its size or
// bytes; false where the file system cannot, and the space is found by writing.
bool reserve(int page, off_t size);

// Rewrites `page` from bytes [0, size) of `source`, in place: it is never emptied,
// only cut to its new size at the end, and synced.
void rewrite(int page, int source, off_t size);

// Finishes the rewrite in place that the locked page's mark, or for a page without
// one a journal beside its name, says is pending, and removes what that rewrite
// left. A load refuses a page whose mark names no journal that finishes it; a save,
// which is about to write the whole page anyway, goes on and hands that mark back,
// for it to stay in place if the save fails before it touches the page. A journal
// not this file's is left by a load and removed by a save.
std::optional<Mark> finish_rewrite(LockedPage& p, Access access, const RecoveryNotice& finished);

// The file at `path` open for reading, held under a shared lock until closed, after
// an interrupted rewrite of it was finished (told to `finished`). A file that is
// not a plain file is refused ("File access denied").
files::Fd open_for_reading(const std::string& path, const RecoveryNotice& finished = {});

}  // namespace wml
