#pragma once
// Replacing a file safely, private to the core: the engine under write_page, and
// under any writer of many files to come.
//
// The old bytes are never given up before the new ones are safe. The new bytes go
// into a temporary file beside the target, which takes the old file's mode and
// owner, is synced and is renamed over it. Symbolic links are followed, so a link
// survives and the file it points to gets the new bytes. A file with more than one
// hard link cannot be replaced that way without cutting its other names off, so it
// is first copied to a backup beside it and then rewritten in place; the backup goes
// only once the new bytes are synced, and a failure after the file was emptied says
// where the backup is. Only a plain file whose owner may write it is replaced.

#include <functional>
#include <string>
#include <string_view>

namespace wml {

// Where the new bytes of a file go, in chunks of any size.
class ChunkWriter {
public:
  explicit ChunkWriter(int fd) : fd_(fd) {}
  void write(std::string_view chunk);

private:
  int fd_;
};

// Replaces the file at `path` with what `fill` writes. Any failure raises IoError;
// so may `fill`, and the file is then left as by a failed write. An exception of
// another kind from `fill` leaves the file the same way, but its message cannot say
// where a backup is.
void replace_file(const std::string& path, const std::function<void(ChunkWriter&)>& fill);

// Replaces the file at `path` with `bytes`.
void replace_file(const std::string& path, std::string_view bytes);

}  // namespace wml
