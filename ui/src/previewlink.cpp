#include "wmlui/previewlink.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QTextBlock>
#include <QTimer>
#include <QWidget>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <exception>

#include "wmlcore/convert.h"
#include "wmlcore/pagefile.h"

namespace wml::ui {
namespace {

const QString kNotStarted = QStringLiteral("Просмотр не запущен: %1");
const QString kCopyName = QStringLiteral("page.wml");
constexpr int kGap = 8;           // between the window's frame and the preview's
constexpr int kLeastShown = 200;  // of the preview, where the screen ends beside the window

}  // namespace

QString previewProgram() {
  const QString beside = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("wmlview"));
  if (QFileInfo(beside).isExecutable()) return beside;
  return QStandardPaths::findExecutable(QStringLiteral("wmlview"));
}

void placeCaretAt(QPlainTextEdit& source, int line, int column) {
  QTextDocument& text = *source.document();
  QTextBlock block = text.findBlockByNumber(std::max(line, 1) - 1);
  if (!block.isValid()) block = text.lastBlock();
  QTextCursor cursor(block);
  // A block's length counts its separator: the last column is before it.
  cursor.setPosition(block.position() + std::clamp(column - 1, 0, block.length() - 1));
  source.setTextCursor(cursor);
  source.ensureCursorVisible();
}

PreviewLink::PreviewLink(QWidget& window, QPlainTextEdit& source, QString program, std::function<std::string()> text,
                         std::function<QString()> page, std::function<void(const QString& message)> failed)
    : QObject(&window),
      window_(window),
      source_(source),
      program_(std::move(program)),
      text_(std::move(text)),
      page_(std::move(page)),
      failed_(std::move(failed)) {
  follow_ = new QTimer(this);
  follow_->setSingleShot(true);
  follow_->setInterval(kFollowMs);
  connect(follow_, &QTimer::timeout, this, &PreviewLink::writeCopy);
}

PreviewLink::~PreviewLink() {
  // The preview goes with the editor.
  if (process_ != nullptr && process_->state() != QProcess::NotRunning) {
    process_->terminate();
    if (!process_->waitForFinished(1000)) process_->kill();
    process_->waitForFinished(1000);
  }
}

void PreviewLink::show() {
  const QString page = page_();
  const QString file = page.isEmpty() ? folder_.filePath(kCopyName) : page;
  if (process_ != nullptr && process_->state() != QProcess::NotRunning && file == shown_) {
    raise();
    return;
  }
  if (process_ != nullptr) {
    process_->disconnect(this);
    process_->kill();
    process_->waitForFinished(1000);
    process_->deleteLater();
    process_ = nullptr;
  }
  shown_ = file;
  if (page.isEmpty()) {
    if (!folder_.isValid()) {
      shown_.clear();
      failed_(kNotStarted.arg(folder_.errorString()));
      return;
    }
    writeCopy();
  }
  if (program_.isEmpty()) {
    shown_.clear();
    failed_(kNotStarted.arg(QStringLiteral("wmlview")));
    return;
  }
  process_ = new QProcess(this);
  process_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
  connect(process_, &QProcess::readyReadStandardOutput, this, &PreviewLink::readPositions);
  connect(process_, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
    if (error != QProcess::FailedToStart) return;
    shown_.clear();
    failed_(kNotStarted.arg(program_));
  });
  process_->start(program_, {QStringLiteral("--positions"), file});
  raise();
}

void PreviewLink::changed() {
  const bool open = process_ != nullptr && process_->state() != QProcess::NotRunning;
  if (open && !shown_.isEmpty() && shown_ != page_()) follow_->start();
}

// The stored form of the editor's text, private to the user, replaced whole so the
// preview never reads half of it.
void PreviewLink::writeCopy() {
  const QString copy = folder_.filePath(kCopyName);
  if (shown_ != copy) return;
  try {
    const std::string path = QFile::encodeName(copy).toStdString();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
    write_page(path, convert_ansi_to_wap(text_()));
  } catch (const std::exception& e) {
    failed_(kNotStarted.arg(QString::fromUtf8(e.what())));
  }
}

void PreviewLink::readPositions() {
  while (process_->canReadLine()) {
    const QByteArray line = process_->readLine().trimmed();
    const qsizetype colon = line.indexOf(':');
    bool lineOk = false;
    bool columnOk = false;
    const int at = line.left(colon).toInt(&lineOk);
    const int column = line.mid(colon + 1).toInt(&columnOk);
    if (colon < 0 || !lineOk || !columnOk) continue;
    placeCaretAt(source_, at, column);
    window_.raise();
    window_.activateWindow();
    source_.setFocus();
  }
}

// Asks the preview to stand right of the window's frame, or as far right as the
// screen lets it, and to come up.
void PreviewLink::raise() {
  if (process_ == nullptr) return;
  const QRect frame = window_.frameGeometry();
  int x = frame.right() + 1 + kGap;
  if (const QScreen* screen = window_.screen()) {
    x = std::min(x, screen->availableGeometry().right() - kLeastShown);
  }
  process_->write(QStringLiteral("raise %1 %2\n").arg(x).arg(frame.top()).toLatin1());
}

}  // namespace wml::ui
