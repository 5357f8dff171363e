#pragma once
// The preview beside the editor: wmlview on the page's file, or, for a page never
// saved, on a copy of the editor's text that follows it. The two talk over
// wmlview's standard streams: the editor writes "raise X Y" to bring the preview up
// at a place beside its window, and wmlview writes "LINE:COLUMN" for each click on
// an element, to which the editor's caret goes.

#include <QObject>
#include <QString>
#include <QTemporaryDir>

#include <functional>
#include <string>

class QPlainTextEdit;
class QProcess;
class QTimer;
class QWidget;

namespace wml::ui {

// wmlview beside the running program, else the one on the PATH.
QString previewProgram();

// Moves the caret of `source` to the start of `column` on `line`, both from 1; a
// place past the end of its line or the text goes to that end.
void placeCaretAt(QPlainTextEdit& source, int line, int column);

class PreviewLink : public QObject {
  Q_OBJECT
public:
  // How long after a change the copy of a page never saved follows it.
  static constexpr int kFollowMs = 300;

  // `text` reads the editor's text, `page` names the page's file; a preview that
  // cannot be started or copied is told to `failed`.
  PreviewLink(QWidget& window, QPlainTextEdit& source, QString program, std::function<std::string()> text,
              std::function<QString()> page, std::function<void(const QString& message)> failed);
  ~PreviewLink() override;

  // Opens the preview beside the window, or raises the one open; one open on another
  // file than the page's is started again on it.
  void show();
  // The text changed: a copy being previewed follows it.
  void changed();

  // The file the preview shows; empty while there is none.
  QString shownFile() const { return shown_; }

private:
  void writeCopy();
  void readPositions();
  void raise();

  QWidget& window_;
  QPlainTextEdit& source_;
  QString program_;
  std::function<std::string()> text_;
  std::function<QString()> page_;
  std::function<void(const QString&)> failed_;
  QProcess* process_ = nullptr;
  QTimer* follow_ = nullptr;
  QTemporaryDir folder_;  // private to the user: the copy of a page never saved
  QString shown_;
};

}  // namespace wml::ui
