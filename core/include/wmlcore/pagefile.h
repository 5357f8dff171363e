#pragma once
// Page files: plain bytes with no header. A page is read up to its first zero byte;
// it is written atomically, so a failed save leaves the old page as it was. Every
// failure raises IoError.
//
// Each function takes the path first, where it has one, and then the texts in the
// order the text moves through them: a document buffer such as `waptext` and the
// editor.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "wmlcore/ioerror.h"

namespace wml {

class Editor;

// Told when a load or save of a page first finished a rewrite of it that an earlier
// save, killed or failed, had cut short: `page` names the file mended (the path
// with its symbolic links followed), which then holds that save's bytes. The core
// never shows anything itself; the program says so in one line.
using RecoveryNotice = std::function<void(const std::string& page)>;

// The longest path a page may have.
inline constexpr std::size_t kMaxPath = 259;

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

}  // namespace wml
