#pragma once
// The find bar under the editor, hidden until asked for: incremental search as the
// pattern is typed, next and previous with a note when the search went round the
// end of the page, the count of the matches, and replace and replace all.
//
// It searches a copy of the widget's text taken once per change of the text; the
// count of the matches is made in a worker thread, so a frequent pattern in a large
// page costs the window nothing. Replace all edits the page in one undo step.

#include <QString>
#include <QTimer>
#include <QWidget>

#include <memory>

#include "wmlui/search.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace wml::ui {

class FindBar final : public QWidget {
  Q_OBJECT
public:
  FindBar(QPlainTextEdit& edit, QWidget* parent);
  ~FindBar() override;

  void openFind();     // the bar with its find field, holding the selected text if any
  void openReplace();  // the same with the replace field
  void findNext();     // from the end of the selection; shows the bar
  void findPrevious();
  void replaceOne();  // the selected match, then the next
  void replaceAll();  // every match of the page, as one undo step
  void dismiss();     // hides the bar; the editor takes the focus

  Search search() const;

signals:
  void counted();  // the count of the matches is shown

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  struct Channel;

  void open(bool replacing);
  void searchFrom(qsizetype from, bool backwards);
  void select(qsizetype start, qsizetype end);
  void count(qsizetype at);
  void startCount();
  void showCount(quint64 request, Search::Tally tally, qsizetype at);
  FindOptions options() const;
  const QString& text();

  QPlainTextEdit& edit_;
  QLineEdit* findText_;
  QLineEdit* replaceText_;
  QCheckBox* matchCase_;
  QCheckBox* wholeWords_;
  QCheckBox* regularExpression_;
  QLabel* count_;
  QLabel* note_;
  QWidget* replaceRow_;
  std::shared_ptr<Channel> channel_;
  QTimer recount_;         // after the text changed while the bar is shown
  QString text_;           // the widget's text, each line break one "\n"
  bool stale_ = true;      // the text changed since it was copied
  quint64 asked_ = 0;      // counts the requests for a count; only the last is shown
  qsizetype countAt_ = 0;  // the place of the last request
  bool counting_ = false;  // a count runs in its worker
  bool again_ = false;     // asked for while it ran
};

}  // namespace wml::ui
