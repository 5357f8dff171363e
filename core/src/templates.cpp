/*
 * Inserts text at the selection's start and sets the caret `offset` past it.
 */
#include "wmlcore/templates.h"

#include "wmlcore/editor.h"

namespace wml {

void ins_text(Editor& source, std::string_view text, std::size_t offset) {
  const std::size_t p = source.selStart();
  source.insertAt(p, text);
  source.setCaret(p + offset);
}

}  // namespace wml
