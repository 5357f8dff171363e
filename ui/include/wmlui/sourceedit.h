#pragma once
// The editor `source`: a QPlainTextEdit that only ever holds Windows-1251 text, and
// the core's Editor operations over it.
//
// The widget keeps one line separator (U+2029) where the document text has CR LF,
// so a document position is a widget position plus the number of the block it lies
// in. Whatever enters the widget (typed, pasted, dropped) is made enterable first:
// its line breaks become the widget's own and a character Windows-1251 cannot hold
// becomes its hexadecimal reference, so what the user sees is what is saved.

#include <QPlainTextEdit>
#include <QTextBlock>

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "wmlcore/editor.h"

namespace wml::ui {

// Typed or pasted text as it may enter the widget: CR LF, CR, LF, U+2028 and U+2029
// become "\n"; a character outside Windows-1251 becomes its hexadecimal reference.
QString enterable(QStringView typed);

// The document text of the widget's raw text, and the widget text of a document text.
std::string documentText(QStringView raw);
QString widgetText(std::string_view document);

// The positions of the first and the last character `edit` shows, at the top left
// and the bottom right of its viewport; the blocks they lie in are the first and the
// last it shows.
std::pair<int, int> positionsInView(const QPlainTextEdit& edit);

// The text control: wraps at its width, takes no Tab, filters what enters it, and
// starts the line Enter breaks with the spaces and tabs that start the line above.
class SourceEdit : public QPlainTextEdit {
  Q_OBJECT
public:
  explicit SourceEdit(QWidget* parent = nullptr);

protected:
  void keyPressEvent(QKeyEvent* event) override;
  void inputMethodEvent(QInputMethodEvent* event) override;
  void insertFromMimeData(const QMimeData* source) override;
};

// The Editor operations over a text widget, as StringEditor has them over a plain
// string. Typing, undo and the edit commands raise the change notification through
// the widget; the operations below raise it at most once each.
class WidgetEditor final : public Editor {
public:
  explicit WidgetEditor(QPlainTextEdit& widget);
  ~WidgetEditor() override;

  std::string text() const override;
  void setText(std::string_view t) override;
  void setTextCrLf(std::string_view t) override;
  void clear() override;
  std::size_t selStart() const override;
  void setCaret(std::size_t pos) override;
  void insertAt(std::size_t pos, std::string_view t) override;

private:
  int widgetPosition(std::size_t pos) const;
  void replace(std::size_t from, std::size_t to, std::string_view t);

  QPlainTextEdit& widget_;
  QMetaObject::Connection changed_;
  bool quiet_ = false;  // set while an operation edits the widget itself
};

}  // namespace wml::ui
