#include "wmlui/gotoline.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QShortcut>
#include <QTextBlock>

#include <algorithm>

#include "wmlui/search.h"

namespace wml::ui {
namespace {

const QString kAskPlace = QStringLiteral("Номер строки или строка:столбец, например 12 или 12:5");

}  // namespace

GoToLineBar::GoToLineBar(QPlainTextEdit& edit, QWidget* parent) : QWidget(parent), edit_(edit) {
  setObjectName(QStringLiteral("goToLineBar"));
  place_ = new QLineEdit(this);
  place_->setObjectName(QStringLiteral("goToLineText"));
  note_ = new QLabel(this);
  note_->setObjectName(QStringLiteral("goToLineNote"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 2, 0, 0);
  row->addWidget(new QLabel(QStringLiteral("Перейти к строке:"), this));
  row->addWidget(place_);
  row->addWidget(note_, 1);
  hide();
  connect(place_, &QLineEdit::returnPressed, this, &GoToLineBar::go);
  connect(place_, &QLineEdit::textEdited, note_, &QLabel::clear);
  auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this, this, &GoToLineBar::dismiss);
  escape->setContext(Qt::WidgetWithChildrenShortcut);
}

void GoToLineBar::open() {
  note_->clear();
  place_->setText(QString::number(edit_.textCursor().blockNumber() + 1));
  show();
  place_->setFocus();
  place_->selectAll();
}

void GoToLineBar::go() {
  const std::optional<LinePlace> place = parseLinePlace(place_->text());
  if (!place) {
    note_->setText(kAskPlace);
    return;
  }
  moveCaretTo(edit_, place->line, place->column);
  dismiss();
}

void GoToLineBar::dismiss() {
  hide();
  edit_.setFocus();
}

void moveCaretTo(QPlainTextEdit& edit, int line, int column) {
  const QTextDocument& document = *edit.document();
  const QTextBlock block = document.findBlockByNumber(std::clamp(line, 1, document.blockCount()) - 1);
  QTextCursor cursor(block);
  cursor.setPosition(block.position() + std::clamp(column - 1, 0, block.length() - 1));
  edit.setTextCursor(cursor);
  edit.centerCursor();
}

}  // namespace wml::ui
