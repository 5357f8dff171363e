#pragma once
// Page files: plain bytes with no header. A page is read up to its first zero byte;
// it is written atomically, so a failed save leaves the old page as it was. Every
// failure raises IoError.
//
// Each function takes the path first, where it has one, and then the texts in the
// order the text moves through them: a document buffer such as `waptext` and the
// editor.

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "wmlcore/ioerror.h"
#include "wmlcore/pagebase.h"

namespace wml {

class Editor;

// Where bytes go, a piece at a time: those of a page being written, or converted.
using Sink = std::function<void(std::string_view)>;

// All bytes of the page file at `path`.
std::string read_page(const std::string& path, const RecoveryNotice& finished = {});

// Puts the page held in `buffer` into `source` as loading does: `buffer` is cut at
// its first zero byte, the editor cleared and the text converted into it.
void load_page(std::string& buffer, Editor& source);

// Replaces the page at `path` with `bytes`: through a new file renamed over it, or,
// for a file with several hard links, rewritten in place from a journal beside it;
// a writable page in a folder that takes no new file is rewritten in place.
void write_page(const std::string& path, std::string_view bytes, const RecoveryNotice& finished = {});

// Loads the page at `path` into `source` through `buffer`: the buffer is emptied,
// the file read into it, the editor cleared and the text converted into it. On a
// failed open or read the editor keeps its text and the buffer stays empty.
void loadfile(const std::string& path, std::string& buffer, Editor& source, const RecoveryNotice& finished = {});

// The text the editor holds of the page at `path`, as loadfile would put it there,
// for readers of a page that have no editor: the checker, the preview.
std::string load_page_text(const std::string& path, const RecoveryNotice& finished = {});

// The write half of Save: the editor's text in file form, through `buffer`, to `path`.
void writefile(const std::string& path, const Editor& source, std::string& buffer, const RecoveryNotice& finished = {});

class PreparedReplacement;

// Many pages written with one flush of their file systems instead of one a page:
// each page's new bytes are written beside it (PreparedPage), the file systems that
// hold them flushed at once, the pages put in place, and the file systems flushed
// once more for the new names (FileSystems). Until then every old page is whole.
class PreparedPage {
public:
  // The new bytes of the page at `path`, as replace_page writes them, complete
  // beside it and not yet durable; the page itself is untouched.
  static PreparedPage prepare(const std::string& path, const std::function<void(const Sink&)>& fill,
                              const RecoveryNotice& finished = {});
  // The same for the page named by the last part of `path` in the open folder
  // `folder`, which `path` names: no symbolic link is followed, and one under that
  // name is refused, so the page is written in that folder or not at all.
  static PreparedPage prepare_in(int folder, const std::string& path, const std::function<void(const Sink&)>& fill,
                                 const RecoveryNotice& finished = {});
  PreparedPage(PreparedPage&&) noexcept;
  PreparedPage& operator=(PreparedPage&&) noexcept;
  ~PreparedPage();

  // The file that holds the new bytes, for FileSystems::add.
  int fd() const;
  // Puts the page in place once its bytes are durable; the new name is durable
  // after the next FileSystems::sync.
  void commit();

private:
  explicit PreparedPage(std::unique_ptr<PreparedReplacement> replacement);
  std::unique_ptr<PreparedReplacement> replacement_;
};

// The file systems a batch of pages is written to, each flushed with one syncfs.
class FileSystems {
public:
  FileSystems() = default;
  FileSystems(const FileSystems&) = delete;
  FileSystems& operator=(const FileSystems&) = delete;
  ~FileSystems();

  // Takes in the file system of the open file `fd` (it keeps a descriptor of its own).
  void add(int fd);
  // Flushes every file system taken in; a failure raises IoError (a Sync step).
  void sync() const;

private:
  std::vector<std::pair<dev_t, int>> open_;  // one descriptor per file system
};

// Replaces the page at `path`, as write_page does, with the bytes `fill` gives its sink.
void replace_page(const std::string& path, const std::function<void(const Sink&)>& fill,
                  const RecoveryNotice& finished = {});

}  // namespace wml
