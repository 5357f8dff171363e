#pragma once
// A main window whose dialogs and boxes a test answers, a folder of the test's own,
// and a watcher that answers the real modal boxes.

#include <QApplication>
#include <QEventLoop>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QTimer>

#include <deque>
#include <functional>
#include <memory>

#include "wmlui/commands.h"
#include "wmlui/prompter.h"
#include "wmlui/sourceedit.h"
#include "wmlui/umain.h"

namespace wml::ui::testing {

// Answers the window's dialogs from a script and records what was shown.
struct ScriptedPrompter final : Prompter {
  std::deque<QString> files;  // each file dialog takes the next; a null string cancels
  std::deque<bool> answers;   // each question takes the next; none left means No
  // "open", "save", "question <caption>: <text>" ("question (No) ..." where No is
  // the default), "error <caption>: <message>", "information <caption>: <text>"
  QStringList shown;
  QStringList errors;                   // the error messages
  FileDialogState lastDialog;           // the dialog as it was shown last
  std::function<void()> onInformation;  // runs as an information box is shown

  bool openFile(FileDialogState& dialog) override { return fileDialog(QStringLiteral("open"), dialog); }
  bool saveFile(FileDialogState& dialog) override { return fileDialog(QStringLiteral("save"), dialog); }
  bool askYesNo(const QString& caption, const QString& text) override {
    return answer(QStringLiteral("question %1: %2").arg(caption, text));
  }
  bool askNoYes(const QString& caption, const QString& text) override {
    return answer(QStringLiteral("question (No) %1: %2").arg(caption, text));
  }
  void showError(const QString& caption, const QString& message) override {
    shown << QStringLiteral("error %1: %2").arg(caption, message);
    errors << message;
  }
  void showInformation(const QString& caption, const QString& text) override {
    shown << QStringLiteral("information %1: %2").arg(caption, text);
    if (onInformation) onInformation();
  }

private:
  bool answer(const QString& question) {
    shown << question;
    if (answers.empty()) return false;
    const bool yes = answers.front();
    answers.pop_front();
    return yes;
  }
  bool fileDialog(const QString& kind, FileDialogState& dialog) {
    shown << kind;
    lastDialog = dialog;
    if (files.empty()) return false;
    const QString answer = files.front();
    files.pop_front();
    if (answer.isNull()) return false;
    dialog.fileName = answer;
    return true;
  }
};

// A folder of the test's own, removed with its files when the test ends.
class TempFolder {
public:
  QString path() const { return dir_.path(); }
  QString path(const QString& name) const { return dir_.filePath(name); }

private:
  QTemporaryDir dir_;
};

struct Window {
  ScriptedPrompter* prompter = nullptr;  // owned by the window; none with the real dialogs
  std::unique_ptr<TForm1> form;

  // A window started as the program starts it, with `page` as its argument.
  explicit Window(const QString& page = QString()) {
    auto scripted = std::make_unique<ScriptedPrompter>();
    prompter = scripted.get();
    create(page, std::move(scripted));
  }

  // A window with real dialogs and boxes, which a ModalWatcher answers: `dialogs`,
  // or without them the program's own.
  static Window withRealDialogs(const QString& page = QString(), std::unique_ptr<Prompter> dialogs = nullptr) {
    Window w(nullptr);
    w.create(page, std::move(dialogs));
    return w;
  }

  // Shows the window and lets its first activation run.
  bool start() const {
    form->show();
    if (!QTest::qWaitForWindowActive(form.get())) return false;
    QCoreApplication::processEvents();
    return true;
  }

  SourceEdit& source() const { return *form->findChild<SourceEdit*>(QStringLiteral("source")); }
  QString text() const { return source().document()->toRawText().replace(QChar(0x2029), QStringLiteral("\r\n")); }
  QString status() const { return form->findChild<QLabel*>(QStringLiteral("statText"))->text(); }
  Command& command(const QString& name) const { return *form->findChild<Command*>(name); }

  // Whether Save and Save As are enabled once refreshed, as the user would find them.
  bool saveEnabled() const {
    Command& save = command(QStringLiteral("savefile"));
    Command& saveAs = command(QStringLiteral("saveas"));
    save.refresh();
    saveAs.refresh();
    return save.isEnabled() && saveAs.isEnabled();
  }

  // Runs a command as a menu item or button does, shown in its current state as
  // the opening of a menu or the idle refresh shows it.
  void trigger(const QString& name) const {
    command(name).refresh();
    command(name).trigger();
  }

  // Saves the page under `path` through Save As, so it is unchanged again.
  void saveAs(const QString& path) const {
    prompter->files = {path};
    trigger(QStringLiteral("saveas"));
  }

  // Types `typed` into the editor as key presses with their text.
  void type(const QString& typed) const {
    source().setFocus();
    for (const QChar c : typed) {
      QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
      QApplication::sendEvent(&source(), &press);
      QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
      QApplication::sendEvent(&source(), &release);
    }
  }

private:
  explicit Window(std::nullptr_t) {}

  void create(const QString& page, std::unique_ptr<Prompter> dialogs) {
    QStringList arguments{QStringLiteral("wmledit")};
    if (!page.isNull()) arguments << page;
    form = std::make_unique<TForm1>(arguments, std::move(dialogs));
  }
};

// Watches, while it lives, for the first modal box or dialog of type T that is
// shown, and hands it to `answer`, which reads it and closes it.
template <typename T>
class ModalWatcher {
public:
  explicit ModalWatcher(std::function<void(T&)> answer) : answer_(std::move(answer)) {
    timer_.setInterval(20);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      auto* box = qobject_cast<T*>(QApplication::activeModalWidget());
      if (box == nullptr || !box->isVisible()) return;
      timer_.stop();
      seen_ = true;
      answer_(*box);
    });
    timer_.start();
  }
  ModalWatcher(const ModalWatcher&) = delete;
  ModalWatcher& operator=(const ModalWatcher&) = delete;

  bool seen() const { return seen_; }

private:
  std::function<void(T&)> answer_;
  QTimer timer_;
  bool seen_ = false;
};

// `text` as a label or tooltip of `format` shows it: as markup where it takes it
// for markup, as Qt decides for the automatic format.
inline QString shownText(const QString& text, Qt::TextFormat format = Qt::AutoText) {
  if (format == Qt::PlainText || (format == Qt::AutoText && !Qt::mightBeRichText(text))) return text;
  QTextDocument document;
  document.setHtml(text);
  return document.toPlainText();
}

// What a message box shows, and where.
struct BoxFace {
  QString caption;
  QString text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QStringList buttons;
  QString defaultButton;
  QString shown;     // the text as its label draws it
  QPoint offCentre;  // its frame's centre from the middle of the screen's free area
};

inline BoxFace faceOf(const QMessageBox& box) {
  BoxFace face{box.windowTitle(), box.text(), box.icon(), {}, {}, {}, {}};
  for (QAbstractButton* b : box.buttons()) face.buttons << b->text();
  if (box.defaultButton() != nullptr) face.defaultButton = box.defaultButton()->text();
  if (const auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
    face.shown = shownText(label->text(), label->textFormat());
  }
  if (box.screen() != nullptr) {
    face.offCentre = box.frameGeometry().center() - box.screen()->availableGeometry().center();
  }
  return face;
}

// Reads the first message box shown while it lives into `face` and presses `key` on it.
struct MessageBoxWatcher : ModalWatcher<QMessageBox> {
  BoxFace face;
  explicit MessageBoxWatcher(Qt::Key key)
      : ModalWatcher([this, key](QMessageBox& box) {
          face = faceOf(box);
          QTest::keyClick(&box, key);
        }) {}
};

// Runs the event loop until it has waited for events at least once, as the
// program does between the user's actions.
inline void idle() {
  QEventLoop loop;
  QTimer::singleShot(30, &loop, &QEventLoop::quit);
  loop.exec();
}

inline bool writeBytes(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

inline QByteArray readBytes(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Writes `bytes` as "page.wml" in `folder` and opens it through Open; the page's
// path, or empty when it could not be written.
inline QString openPage(const Window& w, const TempFolder& folder, const QByteArray& bytes) {
  const QString page = folder.path(QStringLiteral("page.wml"));
  if (!writeBytes(page, bytes)) return {};
  w.prompter->files = {page};
  w.trigger(QStringLiteral("openfile"));
  return page;
}

}  // namespace wml::ui::testing
