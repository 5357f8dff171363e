#pragma once
// The page's file as the editor last read or wrote it, watched for a change by
// another program: a file watcher, and a look again whenever the window is
// activated. A changed page is offered for reloading; a deleted one keeps its text
// in the editor, which says so; a save over a page changed since it was read asks
// first.

#include <QObject>
#include <QString>

#include <functional>

class QFileSystemWatcher;
class QTimer;
class QWidget;

namespace wml::ui {

class Prompter;

// What tells one state of a file from another: its inode, size and time of change.
// Empty for a file that is not there.
QString fileSignature(const QString& path);

class DiskWatch : public QObject {
  Q_OBJECT
public:
  // How long after a notice the file is looked at: another program's save may take
  // a moment (a new file renamed over the old, or the old emptied and written).
  static constexpr int kSettleMs = 150;

  // `reload` loads the page again; `deleted` is told when the page's file is gone,
  // `kept` when the user keeps the editor's text over a changed file. `unsaved`
  // tells whether the editor holds changes a reload would lose: the question then
  // has No as its default.
  DiskWatch(QWidget& window, Prompter& prompter, std::function<bool()> unsaved, std::function<void()> reload,
            std::function<void()> deleted, std::function<void()> kept);

  // The page's file is `path` and holds what the editor holds, as just loaded or
  // saved; the window watches it from now. An empty path: the page has no file.
  void loaded(const QString& path);
  // Whether the page may be saved to `path`: asked first when it is the page's file
  // and has changed since it was read.
  bool maySaveTo(const QString& path);

  // Compares the file with what was read, and asks or tells when it differs.
  void check();

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  void watch();

  QWidget& window_;
  Prompter& prompter_;
  std::function<bool()> unsaved_;
  std::function<void()> reload_;
  std::function<void()> deleted_;
  std::function<void()> kept_;
  QFileSystemWatcher* watcher_ = nullptr;
  QTimer* settle_ = nullptr;
  QString path_;
  QString read_;  // the file's signature when the editor read or wrote it
  QString seen_;  // the one the user was last told of
  bool asking_ = false;
};

}  // namespace wml::ui
