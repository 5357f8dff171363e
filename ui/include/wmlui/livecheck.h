#pragma once
// Live marks: the checker's errors and warnings as wavy underlines in a text widget,
// each message a tooltip over its mark. The check reads a snapshot of the text in a
// worker thread once typing has paused; a result for a text changed since is
// dropped, and the check runs again on the text as it is.
//
// Purely visual: the marks are extra selections of the widget, never part of the
// document or of its undo history. A mark moves with the text around it until the
// next result replaces it; an edit of its own characters takes it away.

#include <QObject>
#include <QString>
#include <QTextCharFormat>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "wmldeck/check.h"

class QPlainTextEdit;

namespace wml::ui {

// The check of the page file that the editor's text `text` saves as, read as
// `wmlconv --check` reads that file, as a phone does (deck::read_deck); each place is
// given back in the text: its line, its column in the text's characters and its
// offset. A page whose path names a WMLScript file (*.wmls) is that script, compiled
// by the gateway's compiler as wmlconv --check compiles it.
deck::Report checkStoredPage(std::string_view text, const deck::CheckOptions& options = {});

class LiveCheck final : public QObject {
  Q_OBJECT
public:
  // Called in a worker thread with a copy of the text as the editor holds it.
  using Checker = std::function<deck::Report(std::string_view text, const deck::CheckOptions& options)>;
  // The open page's file, or empty for a page not saved yet.
  using PagePath = std::function<std::string()>;

  static constexpr int kPauseMs = 300;  // after the last change, before the check starts

  // Marks `edit` from now on, as a child of `edit`.
  LiveCheck(QPlainTextEdit& edit, PagePath pagePath, Checker checker = checkStoredPage);
  ~LiveCheck() override;

  // A mark: the characters it underlines, as widget positions, and what it says.
  struct Mark {
    int start;
    int end;
    bool error;
    QString message;
  };
  // The marks, in order of place, as they stand now.
  const std::vector<Mark>& marks() const { return marks_; }

  void setChecker(Checker checker) { checker_ = std::move(checker); }
  void checkNow();  // without waiting for the pause

signals:
  void checked();  // the marks of a result for the current text are shown

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  struct Channel;
  struct Line {
    int number = -1;  // the block
    QString text;
  };

  void changed(int from, int removed, int added);
  void start();
  void finished(quint64 revision, const std::optional<deck::Report>& report);
  void show(const deck::Report& report);
  void showShown();
  Mark markOf(const deck::Diagnostic& diagnostic, Line& line) const;
  QString messageAt(int position) const;

  QPlainTextEdit& edit_;
  QWidget* viewport_;  // kept, as events reach it while `edit_` is destroyed
  PagePath pagePath_;
  Checker checker_;
  std::shared_ptr<Channel> channel_;
  std::vector<Mark> marks_;                                  // in order of place
  std::pair<std::ptrdiff_t, std::ptrdiff_t> shown_{-1, -1};  // the marks given to the widget
  QTextCharFormat errorFormat_;
  QTextCharFormat warningFormat_;
  QTimer pause_;
  quint64 revision_ = 0;  // counts the changes of the text
  bool running_ = false;
  bool again_ = false;  // the pause ended while a check was running
};

}  // namespace wml::ui
