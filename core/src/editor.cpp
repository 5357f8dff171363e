#include "wmlcore/editor.h"

#include <algorithm>

namespace wml {

std::string crlf_breaks(std::string_view text) {
  // Sized exactly first, so a large page is copied once: each lone CR or LF
  // grows by one byte.
  const std::size_t n = text.size();
  std::size_t lone = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (text[i] == '\r') {
      if (i + 1 < n && text[i + 1] == '\n')
        ++i;
      else
        ++lone;
    } else if (text[i] == '\n') {
      ++lone;
    }
  }
  if (lone == 0) return std::string(text);

  std::string out(n + lone, '\0');
  char* o = out.data();
  for (std::size_t i = 0; i < n; ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      *o++ = '\r';
      *o++ = '\n';
      if (c == '\r' && i + 1 < n && text[i + 1] == '\n') ++i;
    } else {
      *o++ = c;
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
  replace(std::string(t));
}

void StringEditor::setTextCrLf(std::string_view t) {
  std::string broken = crlf_breaks(t);
  if (broken == text_) return;
  replace(std::move(broken));
}

void StringEditor::replace(std::string t) {
  text_ = std::move(t);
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
