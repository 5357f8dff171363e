#pragma once
// The WML skeletons the user inserts at the caret, each with the caret offset at
// which typing goes on. Offsets count characters, a CR LF being two.

#include <cstddef>
#include <string_view>

namespace wml {

class Editor;

struct Template {
  std::string_view text;
  std::size_t caret;
};

inline constexpr Template kPrologTemplate{
    "<?xml version=\"1.0\"?>\r\n"
    "<!DOCTYPE wml PUBLIC \"-//WAPFORUM//DTD WML 1.1//EN\" \"http://www.wapforum.org/DTD/wml_1.1.xml\">\r\n"
    "<wml>\r\n"
    "\r\n"
    "</wml>",
    126};
inline constexpr Template kCardTemplate{"<card id=\"\" title=\"\">\r\n\r\n</card>\r\n", 23};
inline constexpr Template kParTemplate{"<p align=\"left\">\r\n\r\n</p>", 18};
inline constexpr Template kInputTemplate{"<input name=\"\" type=\"text\" maxlength=\"10\"/>\r\n", 13};
inline constexpr Template kBreakTemplate{"<br/>\r\n", 7};
inline constexpr Template kHrefTemplate{"<a href=\"\"></a>\r\n", 9};

// Inserts `text` at the start of the selection (a selection is not replaced: it
// follows the template) and places the caret `offset` characters after that point.
void ins_text(Editor& source, std::string_view text, std::size_t offset);
inline void ins_text(Editor& source, const Template& t) { ins_text(source, t.text, t.caret); }

}  // namespace wml
