#pragma once
// Recovery copies of text not yet saved. While the editor's text differs from its
// page, a copy of it is written a few seconds after a change, and at once before a
// save or a reload, so a crash, a kill or a power cut loses at most those seconds of
// typing. Each window owns one copy in the user's state folder, under a name of its
// own and a lock it holds while it runs: a copy whose lock nobody holds belongs to an
// editor that has gone, and the next start offers to restore it.

#include <QDateTime>
#include <QObject>
#include <QString>

#include <functional>
#include <string>
#include <vector>

class QTextDocument;
class QTimer;

namespace wml::ui {

class Prompter;

// "recovery" in the user's state folder (QStandardPaths::AppLocalDataLocation).
QString recoveryFolder();

// A copy left by an editor that has gone, held under its lock while this lives.
class LeftCopy {
public:
  LeftCopy(QString path, int lock) : path_(std::move(path)), lock_(lock) {}
  LeftCopy(LeftCopy&& other) noexcept;
  LeftCopy& operator=(LeftCopy&& other) noexcept;
  LeftCopy(const LeftCopy&) = delete;
  LeftCopy& operator=(const LeftCopy&) = delete;
  ~LeftCopy();

  QString page;       // the page's file; empty for a page never saved
  QDateTime written;  // when the copy was written
  std::string text;   // the editor's text

  // The copy is done with: restored into a window that keeps its own, or discarded.
  void remove();

private:
  QString path_;
  int lock_ = -1;
};

// The copies in `folder` whose editor has gone, newest first. A copy that cannot be
// read is left where it is.
std::vector<LeftCopy> leftCopies(const QString& folder);

// Offers each copy of `folder` left by an editor that has gone, newest first, until
// one is restored: Yes (the default) hands it to `restore`, No discards it.
void offerLeftCopies(const QString& folder, Prompter& prompter, const std::function<void(const LeftCopy&)>& restore);

// The copy of one window's text.
class Recovery : public QObject {
  Q_OBJECT
public:
  // How long after a change the copy is written.
  static constexpr int kDelayMs = 2000;

  // Follows the changes of `document`; `text` reads the editor's text as it holds it,
  // `page` names its page's file. A copy that cannot be written is told to `failed`
  // once, until one is written again.
  Recovery(QString folder, QTextDocument& document, std::function<std::string()> text, std::function<QString()> page,
           std::function<void(const QString& message)> failed, QObject* parent = nullptr);
  // The window has closed: its text was saved or discarded, unless keepOnExit.
  ~Recovery() override;

  // The text changed: the copy is written within kDelayMs.
  void changed();
  // The text is its page's, as just loaded or saved: there is no copy, nor one when
  // undo takes the text back here.
  void matchesPage();
  // The text is not its page's, though nothing was typed (restored from a copy).
  void differsFromPage();
  // Writes the copy now if a change is waiting: before a save or a reload.
  void writeNow();
  // The text is about to be replaced though it differs from its page: its copy,
  // written now, is this window's no more, and the next start offers it.
  void setAside();
  // The program ends with nobody asked: the copy stays for the next start.
  void keepOnExit() { keep_ = true; }

  // The copy's file, there only while the text differs from the page.
  QString copyPath() const;

private:
  void write(const std::string& text);
  void removeCopy();

  QString folder_;
  QTextDocument& document_;  // unmodified while its text is the page's
  QString name_;             // of this window's copy and lock, without extension
  std::function<std::string()> text_;
  std::function<QString()> page_;
  std::function<void(const QString&)> failed_;
  QTimer* timer_ = nullptr;
  int lock_ = -1;
  bool waiting_ = false;  // a change not yet in a copy
  bool failing_ = false;  // the last write failed and was told
  bool keep_ = false;
};

}  // namespace wml::ui
