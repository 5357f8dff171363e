#pragma once
// Page files: plain bytes with no header. A page is read up to its first zero byte;
// it is written atomically, so a failed save leaves the old page as it was.

#include <stdexcept>
#include <string>
#include <string_view>

namespace wml {

class Editor;

// The file step an input/output error comes from.
enum class FileStep { Open, Size, Read, Write, Sync, Chmod, Chown, Rename, Close, Backup, Remove };
std::string_view step_name(FileStep step);

// A failed file step: a numeric code and the message shown for it.
class IoError : public std::runtime_error {
public:
  IoError(int code, FileStep step, std::string message);
  int code() const { return code_; }
  FileStep step() const { return step_; }

private:
  int code_;
  FileStep step_;
};

// The message as the error box shows it: "." is added when its last character
// comes after "." in character order ("File not found" gives "File not found.").
std::string error_box_text(std::string_view message);

// Input/output codes, as the page format has always reported them.
namespace io {
inline constexpr int kFileNotFound = 2;
inline constexpr int kInvalidFilename = 3;
inline constexpr int kTooManyOpenFiles = 4;
inline constexpr int kAccessDenied = 5;
inline constexpr int kSharingViolation = 32;
inline constexpr int kDiskFull = 112;
inline constexpr int kInvalidName = 123;
inline constexpr int kReadBeyondEnd = 100;  // a read that returned fewer bytes than asked
inline constexpr int kShortWrite = 101;     // a write that wrote fewer bytes than asked
inline constexpr int kInvalidNumericInput = 106;
inline constexpr int kOutOfMemory = 8;        // a page too large to read into memory (2 GiB or more)
// Any other system error is reported as kErrnoBase + errno ("I/O error 1005" for EIO),
// which no code above can be mistaken for.
inline constexpr int kErrnoBase = 1000;
}  // namespace io

// "File not found", "Disk full", "Out of memory", ..., "I/O error N" for a code of no name.
std::string io_message(int code);

// The code of a failed system call's errno, as the same failure has always been
// reported for a page. `path` tells a missing file from a missing folder.
int io_code_from_errno(int err, std::string_view path);

// The longest path a page may have.
inline constexpr std::size_t kMaxPath = 259;

// All bytes of the page file at `path`.
std::string read_page(const std::string& path);

// Puts the bytes of a page into `source` as loading does: `waptext` takes them up
// to their first zero byte, the editor is cleared and the text converted into it.
void load_page(std::string bytes, Editor& source);

// Replaces the page at `path` with `bytes`: through a temporary file renamed over
// it, or, for a file with several hard links, rewritten in place behind a backup.
void write_page(const std::string& path, std::string_view bytes);

// Loads the page at `path` into `source`: `waptext` is emptied, the file read,
// the editor cleared and the text converted into it. On a failed open or read the
// editor keeps its text.
void loadfile(const std::string& path, Editor& source);

// The write half of Save: the editor's text in file form (through `waptext`) to `path`.
void writefile(const std::string& path, const Editor& source);

}  // namespace wml
