#include "wmlui/recovery.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTextDocument>
#include <QTimer>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <string_view>
#include <utility>

#include "wmlcore/ioerror.h"
#include "wmlcore/pagefile.h"
#include "wmlui/prompter.h"

namespace wml::ui {
namespace {

// A copy is these lines, an empty line and the editor's text as it holds it:
//   wmledit recovery copy
//   page <the page's path, percent-encoded UTF-8; nothing for a new page>
//   written <UTC time, ISO 8601>
constexpr std::string_view kMagic = "wmledit recovery copy\n";
const QString kCopySuffix = QStringLiteral(".copy");
const QString kLockSuffix = QStringLiteral(".lock");

std::string localPath(const QString& path) { return QFile::encodeName(path).toStdString(); }

// The lock file beside `copy`, opened and locked; -1 when another holds it or it
// cannot be opened.
int takeLock(const QString& lockPath) {
  const int fd = ::open(localPath(lockPath).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The process id and a random part: two editors, even of one page, never share a copy.
QString freshName() {
  return QStringLiteral("%1-%2")
      .arg(QCoreApplication::applicationPid())
      .arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0'));
}

QString lockOf(const QString& copy) { return copy.left(copy.size() - kCopySuffix.size()) + kLockSuffix; }

std::string header(const QString& page, const QDateTime& written) {
  std::string h(kMagic);
  h += "page " + page.toUtf8().toPercentEncoding("/").toStdString() + "\n";
  h += "written " + written.toString(Qt::ISODateWithMs).toStdString() + "\n\n";
  return h;
}

// Reads a copy's page, time and text; false for a file of another kind.
bool parse(const QByteArray& bytes, LeftCopy& copy) {
  const auto magic = static_cast<qsizetype>(kMagic.size());
  if (!bytes.startsWith(QByteArrayView(kMagic.data(), magic))) return false;
  const qsizetype end = bytes.indexOf("\n\n", magic - 1);
  if (end < 0) return false;
  const QList<QByteArray> lines = bytes.mid(magic, end - magic + 1).split('\n');
  bool hasPage = false;
  for (const QByteArray& line : lines) {
    if (line.startsWith("page ")) {
      copy.page = QString::fromUtf8(QByteArray::fromPercentEncoding(line.mid(5)));
      hasPage = true;
    } else if (line.startsWith("written ")) {
      copy.written = QDateTime::fromString(QString::fromLatin1(line.mid(8)), Qt::ISODateWithMs);
    }
  }
  if (!hasPage || !copy.written.isValid()) return false;
  copy.text.assign(bytes.constData() + end + 2, static_cast<std::size_t>(bytes.size() - end - 2));
  return true;
}

// The folder, made private to the user where it is new.
bool makeFolder(const QString& folder) {
  if (QDir(folder).exists()) return true;
  if (!QDir().mkpath(folder)) return false;
  return QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

const QString kOffer = QStringLiteral(
    "Найдена копия несохранённого текста %1, записанная %2.\r\n"
    "Восстановить текст? «Нет» удаляет копию.");

}  // namespace

QString recoveryFolder() {
  return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) + QStringLiteral("/recovery");
}

LeftCopy::LeftCopy(LeftCopy&& other) noexcept
    : page(std::move(other.page)),
      written(std::move(other.written)),
      text(std::move(other.text)),
      path_(std::move(other.path_)),
      lock_(std::exchange(other.lock_, -1)) {}

LeftCopy& LeftCopy::operator=(LeftCopy&& other) noexcept {
  if (this != &other) {
    if (lock_ >= 0) ::close(lock_);
    page = std::move(other.page);
    written = std::move(other.written);
    text = std::move(other.text);
    path_ = std::move(other.path_);
    lock_ = std::exchange(other.lock_, -1);
  }
  return *this;
}

LeftCopy::~LeftCopy() {
  if (lock_ >= 0) ::close(lock_);
}

void LeftCopy::remove() {
  QFile::remove(path_);
  // The lock file goes while it is held, so no other start takes it for a copy.
  QFile::remove(lockOf(path_));
  if (lock_ >= 0) ::close(std::exchange(lock_, -1));
}

std::vector<LeftCopy> leftCopies(const QString& folder) {
  std::vector<LeftCopy> copies;
  const QDir dir(folder);
  for (const QString& name : dir.entryList({QStringLiteral("*") + kCopySuffix}, QDir::Files)) {
    const QString path = dir.filePath(name);
    const int lock = takeLock(lockOf(path));
    if (lock < 0) continue;  // its editor runs
    LeftCopy copy(path, lock);
    QFile file(path);
    // Gone meanwhile: its editor saved or discarded it as it ended.
    if (!file.open(QIODevice::ReadOnly) || !parse(file.readAll(), copy)) continue;
    copies.push_back(std::move(copy));
  }
  std::sort(copies.begin(), copies.end(), [](const LeftCopy& a, const LeftCopy& b) { return a.written > b.written; });
  return copies;
}

void offerLeftCopies(const QString& folder, Prompter& prompter, const std::function<void(const LeftCopy&)>& restore) {
  for (LeftCopy& copy : leftCopies(folder)) {
    const QString of = copy.page.isEmpty() ? QStringLiteral("новой страницы") : QStringLiteral("страницы ") + copy.page;
    const QString when = copy.written.toLocalTime().toString(QStringLiteral("dd.MM.yyyy HH:mm:ss"));
    if (prompter.askYesNo(QStringLiteral("Warning"), kOffer.arg(of, when))) {
      // The window writes a copy of its own before this one goes.
      restore(copy);
      copy.remove();
      return;
    }
    copy.remove();
  }
}

Recovery::Recovery(QString folder, QTextDocument& document, std::function<std::string()> text,
                   std::function<QString()> page, std::function<void(const QString& message)> failed, QObject* parent)
    : QObject(parent),
      folder_(std::move(folder)),
      document_(document),
      text_(std::move(text)),
      page_(std::move(page)),
      failed_(std::move(failed)) {
  // The text starts as the page's: an empty new page, or one about to be loaded.
  document_.setModified(false);
  connect(&document_, &QTextDocument::contentsChanged, this, &Recovery::changed);
  timer_ = new QTimer(this);
  timer_->setSingleShot(true);
  connect(timer_, &QTimer::timeout, this, &Recovery::writeNow);
  name_ = freshName();
  if (makeFolder(folder_)) lock_ = takeLock(QDir(folder_).filePath(name_ + kLockSuffix));
}

Recovery::~Recovery() {
  if (lock_ < 0) return;
  if (!keep_) removeCopy();
  // A lock without a copy is of no use to the next start.
  if (!QFileInfo::exists(copyPath())) QFile::remove(QDir(folder_).filePath(name_ + kLockSuffix));
  ::close(lock_);
}

QString Recovery::copyPath() const { return QDir(folder_).filePath(name_ + kCopySuffix); }

void Recovery::changed() {
  waiting_ = true;
  // Not put off by further typing: a steady typist's text is copied every kDelayMs.
  if (!timer_->isActive()) timer_->start(kDelayMs);
}

void Recovery::matchesPage() {
  timer_->stop();
  waiting_ = false;
  // The undo stack's clean state: reading the text to compare it would cost a copy
  // of the page at each load and save.
  document_.setModified(false);
  removeCopy();
}

void Recovery::differsFromPage() {
  document_.setModified(true);
  waiting_ = true;
  writeNow();
}

void Recovery::writeNow() {
  timer_->stop();
  if (!waiting_) return;
  waiting_ = false;
  if (document_.isModified()) {
    write(text_());
  } else {
    removeCopy();
  }
}

void Recovery::setAside() {
  writeNow();
  // Under a name whose lock nobody holds; a text like its page's has no copy to move.
  if (QFileInfo::exists(copyPath())) QFile::rename(copyPath(), QDir(folder_).filePath(freshName() + kCopySuffix));
}

void Recovery::write(const std::string& text) {
  try {
    if (lock_ < 0) throw IoError(io::kAccessDenied, FileStep::Open, "File access denied");
    const std::string path = localPath(copyPath());
    // A new copy is private from the start; the replacing write keeps its mode.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
    write_page(path, header(page_(), QDateTime::currentDateTimeUtc()) + text);
    failing_ = false;
  } catch (const std::exception& e) {
    // Told once, and marked first: the box's own event loop may run the timer again.
    const bool told = std::exchange(failing_, true);
    if (!told && failed_) failed_(QString::fromUtf8(e.what()));
  }
}

void Recovery::removeCopy() { QFile::remove(copyPath()); }

}  // namespace wml::ui
