#pragma once
// Page files: plain bytes with no header. A page is read up to its first zero byte;
// it is written atomically, so a failed save leaves the old page as it was. Every
// failure raises IoError.
//
// Each function takes the path first, where it has one, and then the texts in the
// order the text moves through them: a document buffer such as `waptext` and the
// editor.

#include <cstddef>
#include <string>
#include <string_view>

#include "wmlcore/ioerror.h"

namespace wml {

class Editor;

// The longest path a page may have.
inline constexpr std::size_t kMaxPath = 259;

// All bytes of the page file at `path`.
std::string read_page(const std::string& path);

// Puts the page held in `buffer` into `source` as loading does: `buffer` is cut at
// its first zero byte, the editor cleared and the text converted into it.
void load_page(std::string& buffer, Editor& source);

// Replaces the page at `path` with `bytes`: through a temporary file renamed over
// it, or, for a file with several hard links, rewritten in place behind a backup.
void write_page(const std::string& path, std::string_view bytes);

// Loads the page at `path` into `source` through `buffer`: the buffer is emptied,
// the file read into it, the editor cleared and the text converted into it. On a
// failed open or read the editor keeps its text and the buffer stays empty.
void loadfile(const std::string& path, std::string& buffer, Editor& source);

// The write half of Save: the editor's text in file form, through `buffer`, to `path`.
void writefile(const std::string& path, const Editor& source, std::string& buffer);

}  // namespace wml
