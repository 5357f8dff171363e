#pragma once
// Replacing a file safely, private to the core: the engine under write_page and
// read_page, and under any writer of many files.
//
// Whatever befalls a save (another writer, a kill at any moment, a power cut, a
// full disk), the file afterwards holds its old bytes or one save's new bytes:
// - Saves of one file are serialised by an exclusive flock() on it, and loads take
//   a shared one, so no reader sees a rewrite half done.
// - A file is replaced by a new one: the new bytes go into an unnamed file in its
//   folder (O_TMPFILE), which takes the old file's owner, extended attributes and
//   mode, is synced, linked in and renamed over the old name. Where the file system
//   has no unnamed files, a named one (".<name>.wml-save-<pid>-<n>~") is used; the
//   next save of the same file removes those whose writer is gone.
// - A file with more than one hard link keeps its inode and is rewritten in place:
//   its new bytes are first made durable in a journal beside it
//   (".<name>.wml-journal"), the space is reserved, the file is overwritten without
//   being emptied first and cut to its new size, synced, and the journal removed
//   last. A mark on the file itself (the extended attribute "user.wml-rewrite")
//   names the journal from before it is named until after it is gone, so the next
//   load or save through any of the file's names finishes a rewrite that was cut
//   short before it does anything else, and tells its caller so; a load refuses a
//   file whose mark names a journal that is gone. Where the file cannot carry the
//   mark, only the name saved finds the journal.
// - A file in a folder that takes no new file (or may not be read) is rewritten in
//   place from its new bytes held in memory, as above but with no journal: a crash
//   in the middle leaves it cut.
// Symbolic links are followed, so a link survives and the file it points to gets
// the new bytes. The file at the end of the links is opened once, without following
// a link, and checked through its descriptor. Only a plain file whose owner may
// write it is replaced.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "files.h"
#include "wmlcore/pagebase.h"

namespace wml {

// Where the new bytes of a file go, in chunks of any size.
class ChunkWriter {
public:
  explicit ChunkWriter(int fd) : fd_(fd) {}
  void write(std::string_view chunk);
  // The bytes written so far.
  std::uint64_t written() const { return written_; }

private:
  int fd_;
  std::uint64_t written_ = 0;
  std::uint64_t sent_ = 0;  // the bytes given to the disk to write so far
};

using Fill = std::function<void(ChunkWriter&)>;

// The new bytes of one file written beside it, not yet synced nor in place. The
// file is not locked between prepare_replacement and commit, so a batch may hold
// many (each keeps a few descriptors open) without waiting on itself. Dropped
// without commit(), the new bytes vanish.
class PreparedReplacement {
public:
  PreparedReplacement(PreparedReplacement&&) noexcept;
  PreparedReplacement& operator=(PreparedReplacement&&) noexcept;
  ~PreparedReplacement();

  // The descriptor that holds the new bytes: fsync() it, or syncfs() a batch.
  int fd() const;

  // Whether commit() flushes the folder of the new name itself, or the caller
  // flushes the whole file system later (syncfs), once for many files.
  enum class FolderSync { Now, ByCaller };

  // Puts the new bytes in place, once the caller has made them durable, and makes
  // the change itself durable as `folder` says. A file with several links that was
  // replaced by another writer since prepare_replacement is left alone: "I/O error 32".
  void commit(FolderSync folder = FolderSync::Now);

  struct State;
  explicit PreparedReplacement(std::unique_ptr<State> state);

private:
  std::unique_ptr<State> state_;
};

// Writes what `fill` writes completely into a file beside `path`, first finishing
// an interrupted rewrite of `path` (told to `finished`). Any failure raises IoError;
// so may `fill`. Neither touches `path`.
PreparedReplacement prepare_replacement(const std::string& path, const Fill& fill, const RecoveryNotice& finished = {});

// The same for the file named by the last part of `path` in the open folder
// `folder`, which `path` names: no symbolic link is followed, and one under that
// name is refused ("I/O error 1040"), so nothing is written outside the folder.
PreparedReplacement prepare_replacement_in(int folder, const std::string& path, const Fill& fill,
                                           const RecoveryNotice& finished = {});

// Replaces the file at `path` with what `fill` writes, under the file's lock:
// prepare, fsync, commit. Any failure raises IoError; so may `fill`, and an
// exception of any kind from `fill` leaves the file as it was.
void replace_file(const std::string& path, const Fill& fill, const RecoveryNotice& finished = {});

// Replaces the file at `path` with `bytes`.
void replace_file(const std::string& path, std::string_view bytes, const RecoveryNotice& finished = {});

}  // namespace wml
