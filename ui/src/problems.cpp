#include "wmlui/problems.h"

#include <QAbstractTableModel>
#include <QHeaderView>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextDocument>
#include <QToolTip>
#include <QTreeView>

#include <algorithm>

#include "wmlui/livecheck.h"

namespace wml::ui {
namespace {

const QString kNoMarks = QStringLiteral("Замечаний нет");

// A tooltip reads text that looks like markup as markup, and a message may begin
// with "<br>": so it is given as markup that shows the text, lines kept.
QString plainToolTip(const QString& text) {
  return QStringLiteral("<p style='white-space:pre'>") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

}  // namespace

// The marks as rows, read from the live check when the view asks: the list is
// told only that the marks changed, so a page with thousands of them costs the
// rows in view.
class Problems::Model final : public QAbstractTableModel {
public:
  enum Column { Line, Column, Kind, Message, Columns };

  Model(QPlainTextEdit& edit, LiveCheck& check, QObject* parent)
      : QAbstractTableModel(parent), edit_(edit), check_(check) {}

  void reset() {
    beginResetModel();
    endResetModel();
  }

  int rowCount(const QModelIndex& parent) const override {
    return parent.isValid() ? 0 : static_cast<int>(check_.marks().size());
  }
  int columnCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : Columns; }

  QVariant data(const QModelIndex& index, int role) const override {
    const auto& marks = check_.marks();
    if (role != Qt::DisplayRole || index.row() >= static_cast<int>(marks.size())) return {};
    const LiveCheck::Mark& mark = marks[static_cast<std::size_t>(index.row())];
    const QTextBlock block = edit_.document()->findBlock(mark.start);
    switch (index.column()) {
      case Line:
        return block.blockNumber() + 1;
      case Column:
        return mark.start - block.position() + 1;
      case Kind:
        return mark.error ? QStringLiteral("ошибка") : QStringLiteral("предупреждение");
      default:
        return mark.message;
    }
  }

  QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    static const QString titles[Columns] = {QStringLiteral("Строка"), QStringLiteral("Столбец"), QStringLiteral("Вид"),
                                            QStringLiteral("Замечание")};
    return titles[section];
  }

private:
  QPlainTextEdit& edit_;
  LiveCheck& check_;
};

Problems::Problems(QPlainTextEdit& edit, LiveCheck& check, QWidget* parent)
    : QDockWidget(QStringLiteral("Замечания"), parent), edit_(edit), check_(check) {
  setObjectName(QStringLiteral("problems"));
  setFeatures(QDockWidget::DockWidgetClosable);
  model_ = new Model(edit, check, this);
  list_ = new QTreeView(this);
  list_->setObjectName(QStringLiteral("problemsList"));
  list_->setModel(model_);
  list_->setRootIsDecorated(false);
  list_->setUniformRowHeights(true);
  list_->setAllColumnsShowFocus(true);
  list_->header()->setStretchLastSection(true);
  list_->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
  setWidget(list_);
  hide();
  connect(list_, &QTreeView::activated, this, [this](const QModelIndex& index) {
    goTo(index.row());
    edit_.setFocus();
  });
  connect(&check, &LiveCheck::checked, model_, &Model::reset);
  // After the live check has moved its marks with the text.
  connect(edit.document(), &QTextDocument::contentsChange, model_, &Model::reset);
}

void Problems::toggle() {
  if (isVisible()) {
    hide();
    edit_.setFocus();
    return;
  }
  show();
  list_->setFocus();
  if (!list_->currentIndex().isValid() && model_->rowCount({}) > 0) list_->setCurrentIndex(model_->index(0, 0));
}

void Problems::nextMark() {
  const auto& marks = check_.marks();
  const int caret = edit_.textCursor().position();
  const auto after = std::upper_bound(marks.begin(), marks.end(), caret,
                                      [](int position, const LiveCheck::Mark& m) { return position < m.start; });
  goTo(after == marks.end() ? 0 : static_cast<int>(after - marks.begin()));
}

void Problems::previousMark() {
  const auto& marks = check_.marks();
  const int caret = edit_.textCursor().position();
  const auto before = std::lower_bound(marks.begin(), marks.end(), caret,
                                       [](const LiveCheck::Mark& m, int position) { return m.start < position; });
  goTo(before == marks.begin() ? static_cast<int>(marks.size()) - 1 : static_cast<int>(before - marks.begin()) - 1);
}

// Puts the caret on mark `mark` and shows the messages of the marks that start there.
void Problems::goTo(int mark) {
  const auto& marks = check_.marks();
  if (mark < 0 || mark >= static_cast<int>(marks.size())) {
    QToolTip::showText(edit_.viewport()->mapToGlobal(edit_.cursorRect().bottomLeft()), kNoMarks, edit_.viewport());
    return;
  }
  const int start = marks[static_cast<std::size_t>(mark)].start;
  QTextCursor cursor(edit_.document());
  cursor.setPosition(start);
  edit_.setTextCursor(cursor);
  edit_.ensureCursorVisible();
  QStringList messages;
  for (const LiveCheck::Mark& m : marks) {
    if (m.start == start) messages << m.message;
  }
  if (isVisible()) list_->setCurrentIndex(model_->index(mark, 0));
  QToolTip::showText(edit_.viewport()->mapToGlobal(edit_.cursorRect().bottomLeft()), plainToolTip(messages.join(u'\n')),
                     edit_.viewport());
}

}  // namespace wml::ui
