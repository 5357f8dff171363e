#pragma once
// The editor as the core sees it: a Windows-1251 text with CR LF line breaks,
// a caret and a change notification. The window's text control implements it;
// StringEditor holds the text as a plain string for tests.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace wml {

class Editor {
public:
  using ChangeHandler = std::function<void()>;

  Editor() = default;
  Editor(const Editor&) = delete;
  Editor& operator=(const Editor&) = delete;
  virtual ~Editor() = default;

  // The whole text exactly as held; no line break is added after the last line.
  virtual std::string text() const = 0;

  // Replaces the whole text with `t` used unchanged. Only when it differs from the
  // current text, and then the change notification is raised once.
  virtual void setText(std::string_view t) = 0;

  // Replaces the whole text with `t`, its line breaks made CR LF (see crlf_breaks),
  // then as setText.
  virtual void setTextCrLf(std::string_view t);

  // Empties the text without a change notification.
  virtual void clear() = 0;

  // The caret position, or the start of the selection when there is one.
  // Positions count characters of text(), a CR LF being two.
  virtual std::size_t selStart() const = 0;

  // Places the caret at `pos` with nothing selected.
  virtual void setCaret(std::size_t pos) = 0;

  // Inserts `t` at `pos`, as setText of the text with `t` spliced in would.
  // A text control overrides it with a local insertion.
  virtual void insertAt(std::size_t pos, std::string_view t);

  // The owner's handler of the change notification.
  void setChangeHandler(ChangeHandler handler) { onChange_ = std::move(handler); }

protected:
  void notifyChange() const {
    if (onChange_) onChange_();
  }

private:
  ChangeHandler onChange_;
};

// The editor's line-break rule: a CR followed by an LF stays one break; every other
// CR and every other LF becomes a CR LF of its own (so LF CR gives two breaks).
std::string crlf_breaks(std::string_view text);

// The same rule over a text that comes in chunks: a CR that ends one chunk and an
// LF that starts the next stay one break. crlf_breaks is its one-chunk case.
class CrLfBreaks {
public:
  // The most a chunk of `n` bytes can become.
  static constexpr std::size_t max_output(std::size_t n) { return 2 * n; }

  // Writes `chunk` with its breaks made CR LF at `out`; returns the bytes written.
  std::size_t convert(std::string_view chunk, char* out);

private:
  bool after_cr_ = false;  // the last byte given was a CR, already written as CR LF
};

class StringEditor final : public Editor {
public:
  StringEditor() = default;
  explicit StringEditor(std::string text, std::size_t caret = 0);

  std::string text() const override { return text_; }
  void setText(std::string_view t) override;
  void setTextCrLf(std::string_view t) override;  // moves the broken text in: one copy of a page
  void clear() override;
  std::size_t selStart() const override { return selStart_; }
  void setCaret(std::size_t pos) override;

  // A selection from `start` of `length` characters, as a user would make it.
  void select(std::size_t start, std::size_t length);
  std::size_t selLength() const { return selLength_; }

private:
  void replace(std::string t);

  std::string text_;
  std::size_t selStart_ = 0;
  std::size_t selLength_ = 0;
};

}  // namespace wml
