#include "wmlui/diskwatch.h"

#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QTimer>
#include <QWidget>

#include <sys/stat.h>

#include "wmlui/prompter.h"

namespace wml::ui {
namespace {

const QString kChanged = QStringLiteral(
    "Страница %1 изменена другой программой.\r\n"
    "Загрузить её заново? «Нет» оставляет текст редактора.");
const QString kDeleted = QStringLiteral(
    "Страница %1 удалена с диска.\r\n"
    "Её текст остаётся в редакторе: сохраните его, чтобы не потерять.");
const QString kSaveOver = QStringLiteral(
    "Страница %1 изменена другой программой после загрузки.\r\n"
    "Сохранить текст редактора поверх неё?");

}  // namespace

QString fileSignature(const QString& path) {
  struct stat st {};
  if (::stat(QFile::encodeName(path).constData(), &st) != 0) return {};
  return QStringLiteral("%1:%2:%3:%4.%5")
      .arg(st.st_dev)
      .arg(st.st_ino)
      .arg(st.st_size)
      .arg(st.st_mtim.tv_sec)
      .arg(st.st_mtim.tv_nsec);
}

DiskWatch::DiskWatch(QWidget& window, Prompter& prompter, std::function<bool()> unsaved, std::function<void()> reload,
                     std::function<void()> deleted, std::function<void()> kept)
    : QObject(&window),
      window_(window),
      prompter_(prompter),
      unsaved_(std::move(unsaved)),
      reload_(std::move(reload)),
      deleted_(std::move(deleted)),
      kept_(std::move(kept)) {
  watcher_ = new QFileSystemWatcher(this);
  settle_ = new QTimer(this);
  settle_->setSingleShot(true);
  settle_->setInterval(kSettleMs);
  // Not put off by further notices: a folder that changes all the time still has
  // its page looked at.
  const auto notice = [this] {
    if (!settle_->isActive()) settle_->start();
  };
  connect(watcher_, &QFileSystemWatcher::fileChanged, this, notice);
  connect(watcher_, &QFileSystemWatcher::directoryChanged, this, notice);
  // A window in the background is asked when it is activated again.
  connect(settle_, &QTimer::timeout, this, [this] {
    watch();
    if (window_.isActiveWindow()) check();
  });
  window_.installEventFilter(this);
}

void DiskWatch::loaded(const QString& path) {
  path_ = path;
  read_ = path.isEmpty() ? QString() : fileSignature(path);
  seen_ = read_;
  watch();
}

bool DiskWatch::maySaveTo(const QString& path) {
  if (path_.isEmpty() || path != path_) return true;
  const QString now = fileSignature(path);
  // A page deleted meanwhile is simply written again.
  if (now == read_ || now.isEmpty()) return true;
  asking_ = true;
  const bool yes = prompter_.askYesNo(QStringLiteral("Warning"), kSaveOver.arg(path_));
  asking_ = false;
  return yes;
}

void DiskWatch::check() {
  if (path_.isEmpty() || asking_) return;
  const QString now = fileSignature(path_);
  if (now == read_ || now == seen_) return;
  seen_ = now;
  asking_ = true;
  if (now.isEmpty()) {
    prompter_.showInformation(applicationTitle(), kDeleted.arg(path_));
    asking_ = false;
    deleted_();
  } else {
    const QString caption = QStringLiteral("Warning");
    const bool reload = unsaved_() ? prompter_.askNoYes(caption, kChanged.arg(path_))
                                   : prompter_.askYesNo(caption, kChanged.arg(path_));
    asking_ = false;
    if (reload) {
      reload_();
    } else {
      kept_();
    }
  }
  watch();
}

bool DiskWatch::eventFilter(QObject* watched, QEvent* event) {
  if (watched == &window_ && event->type() == QEvent::WindowActivate) {
    // After the activation has been delivered, so a box stands over the window.
    QMetaObject::invokeMethod(this, &DiskWatch::check, Qt::QueuedConnection);
  }
  return QObject::eventFilter(watched, event);
}

// The file, which a save by renaming takes out of the watch, and its folder, where
// it may come back.
void DiskWatch::watch() {
  const QStringList old = watcher_->files() + watcher_->directories();
  if (!old.isEmpty()) watcher_->removePaths(old);
  if (path_.isEmpty()) return;
  if (QFileInfo::exists(path_)) watcher_->addPath(path_);
  const QString folder = QFileInfo(path_).absolutePath();
  if (QFileInfo(folder).isDir()) watcher_->addPath(folder);
}

}  // namespace wml::ui
