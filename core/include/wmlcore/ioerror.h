#pragma once
// The input/output error that a failed file step raises: the step, a numeric code
// and the message for that code, and how the system's errno values map onto codes.

#include <stdexcept>
#include <string>
#include <string_view>

namespace wml {

// The file step an input/output error comes from.
enum class FileStep {
  Open,
  Size,
  Read,
  Write,
  Sync,
  Chmod,
  Chown,
  Attributes,  // the extended attributes a new file takes from the old one
  Lock,
  Reserve,  // the space a rewrite in place needs, set aside before it starts
  Truncate,
  Link,
  Rename,
  Close,
  Journal,  // the side file that holds a rewrite's new bytes
  Remove,
};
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

// The input/output codes of page files.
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
inline constexpr int kOutOfMemory = 8;  // a page too large to read into memory (2 GiB or more)
// Any other system error is reported as kErrnoBase + errno ("I/O error 1005" for EIO),
// which no code above can be mistaken for.
inline constexpr int kErrnoBase = 1000;
}  // namespace io

// "File not found", "Disk full", "Out of memory", ..., "I/O error N" for a code of no name.
std::string io_message(int code);

// What a code that io_message gives as a bare number means, for a command line
// where there is room to say it ("No space left on device" for 112); empty for a
// code whose message says what it is.
std::string io_meaning(int code);

// The code of a failed system call's errno, the one a page file reports for that
// failure. `path` tells a missing file from a missing folder.
int io_code_from_errno(int err, std::string_view path);

}  // namespace wml
