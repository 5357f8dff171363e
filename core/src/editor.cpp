#include "wmlcore/editor.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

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
  CrLfBreaks breaks;
  breaks.convert(text, out.data());
  return out;
}

namespace {

// The bytes of a word that are a CR or an LF, as 0x80 in each.
inline std::uint64_t break_bytes(std::uint64_t w) {
  constexpr std::uint64_t kOnes = 0x0101010101010101u, kHigh = 0x8080808080808080u, kLow7 = 0x7F7F7F7F7F7F7F7Fu;
  auto zero_bytes = [&](std::uint64_t x) { return ~(((x & kLow7) + kLow7) | x | kLow7); };
  return (zero_bytes(w ^ ('\r' * kOnes)) | zero_bytes(w ^ ('\n' * kOnes))) & kHigh;
}

}  // namespace

std::size_t CrLfBreaks::convert(std::string_view chunk, char* out) {
  const char* in = chunk.data();
  const std::size_t n = chunk.size();
  char* o = out;
  std::size_t i = 0;
  while (i < n) {
    // Lines run on for tens of bytes: eight at a time up to the next break.
    std::size_t run = i;
    for (std::uint64_t w; n - run >= 8; run += 8) {
      std::memcpy(&w, in + run, 8);
      if (break_bytes(w) != 0) break;
    }
    while (run < n && in[run] != '\r' && in[run] != '\n') ++run;
    if (run > i) {
      std::memcpy(o, in + i, run - i);
      o += run - i;
      after_cr_ = false;
      i = run;
      if (i == n) break;
    }
    const char c = in[i++];
    if (c == '\n' && after_cr_) {  // the LF of a CR LF whose CR is out already
      after_cr_ = false;
      continue;
    }
    *o++ = '\r';
    *o++ = '\n';
    after_cr_ = c == '\r';
  }
  return static_cast<std::size_t>(o - out);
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
