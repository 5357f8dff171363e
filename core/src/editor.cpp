#include "wmlcore/editor.h"

#include <algorithm>

namespace wml {

std::string crlf_breaks(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16 + 2);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r') {
      out += "\r\n";
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else if (c == '\n') {
      out += "\r\n";
    } else {
      out += c;
    }
  }
  return out;
}

void Editor::setTextCrLf(std::string_view t) { setText(crlf_breaks(t)); }

void Editor::insertAt(std::size_t pos, std::string_view t) {
  std::string whole = text();
  pos = std::min(pos, whole.size());
  whole.insert(pos, t);
  setText(whole);
}

StringEditor::StringEditor(std::string text, std::size_t caret) : text_(std::move(text)) { setCaret(caret); }

void StringEditor::setText(std::string_view t) {
  if (t == text_) return;
  text_.assign(t);
  selStart_ = std::min(selStart_, text_.size());
  selLength_ = 0;
  notifyChange();
}

void StringEditor::clear() {
  text_.clear();
  selStart_ = selLength_ = 0;
}

void StringEditor::setCaret(std::size_t pos) {
  selStart_ = std::min(pos, text_.size());
  selLength_ = 0;
}

void StringEditor::select(std::size_t start, std::size_t length) {
  selStart_ = std::min(start, text_.size());
  selLength_ = std::min(length, text_.size() - selStart_);
}

}  // namespace wml
