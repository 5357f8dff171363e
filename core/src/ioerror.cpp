// The input/output error of page files: its codes, their messages, and how the
// system's errno values map onto them. This is the one home of that table.

#include "wmlcore/ioerror.h"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "sysio.h"
#include "wmli18n/messages.h"

namespace wml {

std::string_view step_name(FileStep step) {
  switch (step) {
    case FileStep::Open:
      return "open";
    case FileStep::Size:
      return "size";
    case FileStep::Read:
      return "read";
    case FileStep::Write:
      return "write";
    case FileStep::Sync:
      return "sync";
    case FileStep::Chmod:
      return "chmod";
    case FileStep::Chown:
      return "chown";
    case FileStep::Attributes:
      return "attributes";
    case FileStep::Lock:
      return "lock";
    case FileStep::Reserve:
      return "reserve";
    case FileStep::Truncate:
      return "truncate";
    case FileStep::Link:
      return "link";
    case FileStep::Rename:
      return "rename";
    case FileStep::Close:
      return "close";
    case FileStep::Journal:
      return "journal";
    case FileStep::Remove:
      return "remove";
  }
  return "unknown";
}

IoError::IoError(int code, FileStep step, std::string message)
    : std::runtime_error(std::move(message)), code_(code), step_(step) {}

std::string error_box_text(std::string_view message) {
  std::string text(message);
  // Messages that end in a letter or digit get their full stop; "...?" or "..." do not.
  if (!text.empty() && static_cast<unsigned char>(text.back()) > static_cast<unsigned char>('.')) text += '.';
  return text;
}

std::string io_message(int code) {
  switch (code) {
    case io::kFileNotFound:
      return "File not found";
    case io::kInvalidFilename:
      return "Invalid filename";
    case io::kTooManyOpenFiles:
      return "Too many open files";
    case io::kAccessDenied:
      return "File access denied";
    case io::kOutOfMemory:
      return "Out of memory";
    case io::kReadBeyondEnd:
      return "Read beyond end of file";
    case io::kShortWrite:
      return "Disk full";
    case io::kInvalidNumericInput:
      return "Invalid numeric input";
    default:
      return "I/O error " + std::to_string(code);
  }
}

std::string io_meaning(int code) {
  switch (code) {
    case io::kSharingViolation:
      return wml::translated("held by another program");
    case io::kDiskFull:
      return std::system_category().message(ENOSPC);
    case io::kInvalidName:
      return wml::translated("a name the file system does not take");
    default:
      if (code > io::kErrnoBase) return std::system_category().message(code - io::kErrnoBase);
      return "";
  }
}

namespace {

// The folder part of `path`: "." for a bare name, "/" for a name in the root.
std::string parent_of(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

}  // namespace

int io_code_from_errno(int err, std::string_view path) {
  switch (err) {
    case ENOENT: {
      // A missing file and a missing folder on the way to it are both ENOENT here;
      // a page tells them apart.
      if (path.empty()) return io::kInvalidFilename;
      struct stat st {};
      const std::string parent = parent_of(path);
      const bool folder_there = sysio::calls().stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
      return folder_there ? io::kFileNotFound : io::kInvalidFilename;
    }
    case ENOTDIR:
      return io::kInvalidFilename;  // a folder of the path is a file
    case EMFILE:
    case ENFILE:
      return io::kTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
      return io::kAccessDenied;
    case ETXTBSY:
    case EBUSY:
      return io::kSharingViolation;
    case ENAMETOOLONG:
    case EILSEQ:
    case EINVAL:
      return io::kInvalidName;
    case ENOSPC:
    case EDQUOT:
      return io::kDiskFull;
    default:
      return io::kErrnoBase + err;
  }
}

}  // namespace wml
