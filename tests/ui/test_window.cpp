// The main window's document state and file commands: every state of a page, the
// close question, the dialogs, and the failures a user meets.

#include <QAbstractItemView>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QScopeGuard>
#include <QStatusBar>
#include <QTimer>

#include <unistd.h>

#include "interrupted_save.h"
#include "window_fixture.h"
#include "wmlcore/templates.h"
#include "wmlui/appicon.h"
#include "wmlui/windowframe.h"

using namespace wml::ui;
using namespace wml::ui::testing;

namespace {

const QByteArray kPrivetRefs = "&#x041F;&#x0440;&#x0438;&#x0432;&#x0435;&#x0442;";
const QString kPrivet = QStringLiteral("Привет");
const QString kProlog =
    QString::fromLatin1(wml::kPrologTemplate.text.data(), static_cast<qsizetype>(wml::kPrologTemplate.text.size()));

// The filters a file dialog lists, as the user reads them.
QStringList shownFilters(QFileDialog& dialog) {
  QStringList shown;
  if (auto* combo = dialog.findChild<QComboBox*>(QStringLiteral("fileTypeCombo"))) {
    for (int i = 0; i < combo->count(); ++i) shown << combo->itemText(i);
  }
  return shown;
}

// The files a file dialog offers in its list: shown and enabled, sorted.
QStringList offeredFiles(QFileDialog& dialog) {
  QStringList names;
  auto* view = dialog.findChild<QAbstractItemView*>(QStringLiteral("listView"));
  if (view == nullptr) return names;
  const QModelIndex root = view->rootIndex();
  for (int row = 0; row < view->model()->rowCount(root); ++row) {
    const QModelIndex item = view->model()->index(row, 0, root);
    if (item.flags() & Qt::ItemIsEnabled) names << item.data().toString();
  }
  names.sort();
  return names;
}

// Keeps the window activation from reaching a window, as a desktop that keeps the
// focus from new windows does.
struct ActivationBlocker : QObject {
  int blocked = 0;
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() != QEvent::WindowActivate) return false;
    ++blocked;
    return true;
  }
};

}  // namespace

class WindowTest : public QObject {
  Q_OBJECT

private slots:
  // The program identifies itself before its first window, as wmledit's main does.
  void initTestCase() { identifyProgram(kEditorDesktopEntry); }

  // Fresh: nothing to save, and closing asks nothing.
  void freshWindowHasNothingToSave() {
    Window w;
    QVERIFY(w.start());
    QVERIFY(w.form->documentName().isEmpty());
    QVERIFY(!w.form->modified());
    QVERIFY(!w.saveEnabled());
    QVERIFY(!w.command(QStringLiteral("savefile")).execute());
    QVERIFY(w.text().isEmpty());
    QVERIFY(w.form->close());
    QVERIFY(w.prompter->shown.isEmpty());
  }

  // The page named on the command line loads on the first activation only, not
  // each time the window comes back to the front.
  void startupPageLoadsOnFirstActivationOnly() {
    const TempFolder folder;
    Window w(folder.path(QStringLiteral("missing.wml")));
    QVERIFY(w.start());
    QCOMPARE(w.prompter->errors.size(), 1);
    QWidget other;
    other.show();
    other.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&other));
    w.form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(w.form.get()));
    QCoreApplication::processEvents();
    QCOMPARE(w.prompter->errors.size(), 1);
  }

  // Unnamed, changed: typing enables Save, and No to the question closes without a file.
  void typingMakesUnnamedPageChanged() {
    Window w;
    QVERIFY(w.start());
    w.type(QStringLiteral("abc"));
    QVERIFY(w.form->modified());
    QVERIFY(w.saveEnabled());
    QVERIFY(w.form->documentName().isEmpty());
    w.prompter->answers = {false};
    QVERIFY(w.form->close());
    QCOMPARE(w.prompter->shown, QStringList{QStringLiteral("question Warning: Сохранить изменения?")});
  }

  // Named, changed: a loaded page counts as changed; its breaks become CR LF and
  // its references letters; the status bar shows the path.
  void startupPageIsNamedAndChanged() {
    const TempFolder folder;
    const QString page = folder.path(QStringLiteral("page.wml"));
    QVERIFY(writeBytes(page, kPrivetRefs + "\n&#x043a;"));
    Window w(page);
    QVERIFY(w.start());
    QCOMPARE(w.text(), kPrivet + QStringLiteral("\r\n&#x043a;"));
    QCOMPARE(w.form->documentName(), page);
    QCOMPARE(w.status(), page);
    QVERIFY(w.form->modified());
    QVERIFY(w.saveEnabled());
    QVERIFY(w.prompter->shown.isEmpty());
  }

  // Named, clean: a page whose text stops at a leading zero byte loads empty and unchanged.
  void emptyStartupPageIsNamedAndClean() {
    const TempFolder folder;
    const QString page = folder.path(QStringLiteral("empty.wml"));
    QVERIFY(writeBytes(page, QByteArray("\0abc", 4)));
    Window w(page);
    QVERIFY(w.start());
    QVERIFY(w.text().isEmpty());
    QCOMPARE(w.form->documentName(), page);
    QVERIFY(!w.form->modified());
    QVERIFY(!w.saveEnabled());
  }

  // Save with a name writes the references and makes the page clean.
  void saveWritesReferencesAndCleans() {
    const TempFolder folder;
    const QString page = folder.path(QStringLiteral("page.wml"));
    QVERIFY(writeBytes(page, "a\nb"));
    Window w(page);
    QVERIFY(w.start());
    w.source().moveCursor(QTextCursor::End);
    w.type(QStringLiteral("ё"));
    w.trigger(QStringLiteral("savefile"));
    QCOMPARE(readBytes(page), QByteArray("a\r\nb&#x0451;"));
    QVERIFY(!w.form->modified());
    QVERIFY(!w.saveEnabled());
    QCOMPARE(w.text(), QStringLiteral("a\r\nbё"));
    QVERIFY(w.prompter->shown.isEmpty());
  }

  // A missing page on the command line: the error box, an empty editor, and the
  // typed text saved to that very path.
  void missingStartupPageCanBeWrittenAfterTheError() {
    const TempFolder folder;
    const QString page = folder.path(QStringLiteral("new.wml"));
    Window w(page);
    QVERIFY(w.start());
    QCOMPARE(w.prompter->shown, QStringList{QStringLiteral("error %1: File not found.").arg(applicationTitle())});
    QVERIFY(w.text().isEmpty());
    QVERIFY(w.status().isEmpty());
    QCOMPARE(w.form->documentName(), page);
    QVERIFY(!w.form->modified());
    w.type(kPrivet);
    w.trigger(QStringLiteral("savefile"));
    QCOMPARE(readBytes(page), kPrivetRefs);
    QVERIFY(!w.form->modified());
  }

  // A page named from the working folder, "st/page.wml", is the file in that
  // folder: the open dialog starts on it and opens it again, Save writes it there,
  // and the status bar shows its full path, as it reads.
  void pageNamedFromTheWorkingFolderStaysInItsFolder() {
    const TempFolder folder;
    const QString sub = QStringLiteral("st <b>x");
    QVERIFY(QDir(folder.path()).mkdir(sub));
    const QString page = QDir(folder.path()).canonicalPath() + u'/' + sub + QStringLiteral("/page.wml");
    QVERIFY(writeBytes(page, "abc"));
    const QString startedIn = QDir::currentPath();
    QVERIFY(QDir::setCurrent(folder.path()));
    const auto back = qScopeGuard([&] { QDir::setCurrent(startedIn); });

    const MessageBoxWatcher error(Qt::Key_Return);
    const Window w =
        Window::withRealDialogs(QStringLiteral("./") + sub + QStringLiteral("//page.wml"),
                                std::make_unique<DialogPrompter>(nullptr, DialogPrompter::FileDialogs::Qt));
    QVERIFY(w.start());
    QTRY_COMPARE(w.text(), QStringLiteral("abc"));
    QCOMPARE(w.form->documentName(), page);
    auto* status = w.form->findChild<QLabel*>(QStringLiteral("statText"));
    QCOMPARE(shownText(status->text(), status->textFormat()), page);

    QString startedWith;
    {
      const ModalWatcher<QFileDialog> watcher([&](QFileDialog& dialog) {
        startedWith = dialog.selectedFiles().value(0);
        QTest::keyClick(dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit")), Qt::Key_Return);
      });
      w.trigger(QStringLiteral("openfile"));
      QVERIFY(watcher.seen());
    }
    QCOMPARE(startedWith, page);
    QTest::qWait(100);
    QVERIFY2(!error.seen(), qPrintable(error.face.text));
    QCOMPARE(w.form->documentName(), page);
    w.source().moveCursor(QTextCursor::End);
    w.type(QStringLiteral("d"));
    w.trigger(QStringLiteral("savefile"));
    QCOMPARE(readBytes(page), QByteArray("abcd"));
    QVERIFY(!QFile::exists(folder.path(QStringLiteral("page.wml"))));
  }

  void saveWithoutNameAsksForOne_data() {
    QTest::addColumn<bool>("confirmed");
    QTest::newRow("confirmed") << true;
    QTest::newRow("cancelled") << false;
  }

  // Save on an unnamed page goes through Save As: confirmed it writes and names the
  // page, cancelled it changes nothing.
  void saveWithoutNameAsksForOne() {
    QFETCH(bool, confirmed);
    const TempFolder folder;
    Window w;
    QVERIFY(w.start());
    w.type(QStringLiteral("x"));
    const QString target = folder.path(QStringLiteral("chosen.wml"));
    w.prompter->files = {confirmed ? target : QString()};
    w.trigger(QStringLiteral("savefile"));
    QCOMPARE(w.prompter->shown, QStringList{QStringLiteral("save")});
    QCOMPARE(w.form->documentName(), confirmed ? target : QString());
    QCOMPARE(w.form->modified(), !confirmed);
    QCOMPARE(readBytes(target), confirmed ? QByteArray("x") : QByteArray("<missing>"));
  }

  // Save As onto another existing file overwrites it without a question, and the
  // save dialog keeps its own file name for next time.
  void saveAsOverwritesWithoutQuestion() {
    const TempFolder folder;
    Window w;
    QVERIFY(w.start());
    const QString other = folder.path(QStringLiteral("other.wml"));
    QVERIFY(writeBytes(other, "old content"));
    w.type(QStringLiteral("new"));
    w.prompter->files = {other};
    w.trigger(QStringLiteral("saveas"));
    QCOMPARE(readBytes(other), QByteArray("new"));
    QCOMPARE(w.form->documentName(), other);
    w.type(QStringLiteral("!"));
    w.trigger(QStringLiteral("saveas"));
    QCOMPARE(w.prompter->lastDialog.fileName, other);
  }

  // A failed write keeps the page changed, under the name chosen in the dialog.
  void failedSaveKeepsPageChangedUnderChosenName() {
    const TempFolder folder;
    Window w;
    QVERIFY(w.start());
    w.type(QStringLiteral("x"));
    const QString target = folder.path(QStringLiteral("no/such/folder/page.wml"));
    w.prompter->files = {target};
    w.trigger(QStringLiteral("saveas"));
    QCOMPARE(w.prompter->errors, QStringList{QStringLiteral("Invalid filename.")});
    QCOMPARE(w.form->documentName(), target);
    QVERIFY(w.form->modified());
    QVERIFY(w.saveEnabled());
  }

  // New on an unchanged page saves nothing; the prolog comes with the caret on its
  // empty line and the status bar keeps the page loaded last.
  void newOnUnchangedPageJustStartsOver() {
    const TempFolder folder;
    const QString page = folder.path(QStringLiteral("empty.wml"));
    QVERIFY(writeBytes(page, ""));
    Window w(page);
    QVERIFY(w.start());
    w.trigger(QStringLiteral("newfile"));
    QVERIFY(w.prompter->shown.isEmpty());
    QCOMPARE(w.text(), kProlog);
    QCOMPARE(w.source().textCursor().position(), 126 - 3);  // three CR LF before it
    QVERIFY(!w.form->modified());
    QVERIFY(w.form->documentName().isEmpty());
    QCOMPARE(w.status(), page);
    QVERIFY(!w.saveEnabled());
  }

  // New on a changed named page saves it to its file without asking.
  void newOnChangedNamedPageSavesSilently() {
    const TempFolder folder;
    const QString page = folder.path(QStringLiteral("page.wml"));
    QVERIFY(writeBytes(page, "a"));
    Window w(page);
    QVERIFY(w.start());
    w.type(kPrivet);
    w.trigger(QStringLiteral("newfile"));
    QCOMPARE(readBytes(page), kPrivetRefs + "a");
    QVERIFY(w.prompter->shown.isEmpty());
    QCOMPARE(w.text(), kProlog);
    QVERIFY(w.form->documentName().isEmpty());
  }

  // New on a changed unnamed page asks for a name; cancelled, it keeps the page,
  // still changed, rather than throwing it away.
  void newOnChangedUnnamedPageAsksForName() {
    const TempFolder folder;
    Window w;
    QVERIFY(w.start());
    w.type(QStringLiteral("keep me"));
    w.prompter->files = {QString()};
    w.trigger(QStringLiteral("newfile"));
    QCOMPARE(w.prompter->shown, QStringList{QStringLiteral("save")});
    QCOMPARE(w.text(), QStringLiteral("keep me"));
    QVERIFY(w.form->modified());

    const QString target = folder.path(QStringLiteral("kept.wml"));
    w.prompter->files = {target};
    w.trigger(QStringLiteral("newfile"));
    QCOMPARE(readBytes(target), QByteArray("keep me"));
    QCOMPARE(w.text(), kProlog);
    QVERIFY(!w.form->modified());
    QVERIFY(w.form->documentName().isEmpty());
  }

  // Open replaces a changed page without a question; the dialog starts on the
  // current name; cancelled, it changes nothing.
  void openReplacesChangedPageWithoutQuestion() {
    const TempFolder folder;
    Window w;
    QVERIFY(w.start());
    const QString page = folder.path(QStringLiteral("page.wml"));
    QVERIFY(writeBytes(page, kPrivetRefs));
    w.type(QStringLiteral("unsaved"));
    w.prompter->files = {page};
    w.trigger(QStringLiteral("openfile"));
    QCOMPARE(w.text(), kPrivet);
    QCOMPARE(w.form->documentName(), page);
    QCOMPARE(w.status(), page);
    QVERIFY(w.form->modified());
    QCOMPARE(w.prompter->shown, QStringList{QStringLiteral("open")});

    w.prompter->files = {QString()};
    w.trigger(QStringLiteral("openfile"));
    QCOMPARE(w.prompter->lastDialog.fileName, page);
    QCOMPARE(w.text(), kPrivet);
    QCOMPARE(w.form->documentName(), page);
  }

  // A save killed while it rewrote a page with a second name in place is finished
  // by the next open or save of the page, which says so in one line once the page
  // is shown (or saved).
  void interruptedSaveIsFinishedAndShownAfterThePage() {
    for (const bool open : {true, false}) {
      const TempFolder folder;
      const QString page = folder.path(QStringLiteral("page.wml"));
      QVERIFY(writeBytes(page, QByteArray(3000, 'o')));
      QCOMPARE(::link(QFile::encodeName(page).constData(), QFile::encodeName(folder.path("other.wml")).constData()), 0);
      QVERIFY(pagetest::leave_interrupted_save(QFile::encodeName(page).toStdString(), kPrivetRefs.toStdString()));
      Window w;
      QVERIFY(w.start());
      QString textWhenShown;
      bool modifiedWhenShown = true;
      w.prompter->onInformation = [&] {
        textWhenShown = w.text();
        modifiedWhenShown = w.form->modified();
      };
      w.prompter->files = {page};
      if (open) {
        w.trigger(QStringLiteral("openfile"));
        QCOMPARE(textWhenShown, kPrivet);
      } else {
        w.type(QStringLiteral("saved"));
        w.trigger(QStringLiteral("saveas"));
        QVERIFY(!modifiedWhenShown);
        QCOMPARE(readBytes(folder.path(QStringLiteral("other.wml"))), QByteArray("saved"));
      }
      QCOMPARE(w.prompter->shown.constLast(),
               QStringLiteral("information %1: Прерванное сохранение завершено: %2").arg(applicationTitle(), page));
      QCOMPARE(QDir(folder.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
               (QStringList{QStringLiteral("other.wml"), QStringLiteral("page.wml")}));
    }
  }

  // A failed open names the page but keeps the editor and the status bar.
  void failedOpenKeepsTheEditor() {
    const TempFolder folder;
    Window w;
    QVERIFY(w.start());
    w.type(QStringLiteral("kept"));
    const QString missing = folder.path(QStringLiteral("missing.wml"));
    w.prompter->files = {missing};
    w.trigger(QStringLiteral("openfile"));
    QCOMPARE(w.prompter->errors, QStringList{QStringLiteral("File not found.")});
    QCOMPARE(w.text(), QStringLiteral("kept"));
    QCOMPARE(w.form->documentName(), missing);
    QVERIFY(w.status().isEmpty());
  }

  void closeQuestion_data() {
    QTest::addColumn<bool>("named");
    QTest::addColumn<bool>("yes");
    QTest::addColumn<QString>("saveAnswer");  // the Save As dialog's answer, when it comes
    QTest::addColumn<bool>("closes");
    QTest::addColumn<QByteArray>("written");
    QTest::newRow("No closes without saving") << true << false << QString() << true << QByteArray("old");
    QTest::newRow("Yes saves a named page") << true << true << QString() << true << QByteArray("newold");
    QTest::newRow("Yes then cancelled Save As keeps the window")
        << false << true << QString() << false << QByteArray("old");
    QTest::newRow("Yes then Save As saves and closes")
        << false << true << QStringLiteral("page.wml") << true << QByteArray("new");
    QTest::newRow("Yes then failed write keeps the window")
        << false << true << QStringLiteral("no/folder/page.wml") << false << QByteArray("old");
  }

  // The close question: every answer closes except a save that did not happen.
  void closeQuestion() {
    QFETCH(bool, named);
    QFETCH(bool, yes);
    QFETCH(QString, saveAnswer);
    QFETCH(bool, closes);
    QFETCH(QByteArray, written);
    const TempFolder folder;
    const QString page = folder.path(QStringLiteral("page.wml"));
    QVERIFY(writeBytes(page, "old"));
    Window w(named ? page : QString());
    QVERIFY(w.start());
    w.type(QStringLiteral("new"));
    w.prompter->answers = {yes};
    w.prompter->files = {saveAnswer.isNull() ? QString() : folder.path(saveAnswer)};
    QCOMPARE(w.form->close(), closes);
    QCOMPARE(w.prompter->shown.constFirst(), QStringLiteral("question Warning: Сохранить изменения?"));
    QCOMPARE(readBytes(page), written);
    QCOMPARE(w.form->isVisible(), !closes);
    if (!closes) QCOMPARE(w.text(), QStringLiteral("new") + (named ? "old" : ""));
  }

  // Exit closes the window through the same question.
  void exitAsksTheCloseQuestion() {
    Window w;
    QVERIFY(w.start());
    w.type(QStringLiteral("x"));
    w.form->N6Click();
    QVERIFY(!w.form->isVisible());
    QCOMPARE(w.prompter->shown, QStringList{QStringLiteral("question Warning: Сохранить изменения?")});
  }

  // The real save dialog: the page filters, the default suffix added to a bare
  // name, and the filter confirmed last chosen again next time.
  void realSaveDialogAddsSuffixAndKeepsFilter() {
    const TempFolder folder;
    const Window w =
        Window::withRealDialogs({}, std::make_unique<DialogPrompter>(nullptr, DialogPrompter::FileDialogs::Qt));
    QVERIFY(w.start());
    w.type(QStringLiteral("abc"));

    QStringList filters;
    QStringList shown;
    {
      const ModalWatcher<QFileDialog> watcher([&](QFileDialog& dialog) {
        filters = dialog.nameFilters();
        shown = shownFilters(dialog);
        dialog.setDirectory(folder.path());
        dialog.selectNameFilter(filters.value(1));
        auto* name = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        name->setText(QStringLiteral("typed"));
        QTest::keyClick(name, Qt::Key_Return);
      });
      w.trigger(QStringLiteral("saveas"));
      QVERIFY(watcher.seen());
    }
    QCOMPARE(shown, (QStringList{QStringLiteral("Файлы WML-страниц (wml)"), QStringLiteral("Текстовые файлы (txt)"),
                                 QStringLiteral("Все файлы")}));
    QCOMPARE(readBytes(folder.path(QStringLiteral("typed.wml"))), QByteArray("abc"));
    QCOMPARE(w.form->documentName(), folder.path(QStringLiteral("typed.wml")));

    QString startedOn;
    QString startedWith;
    w.type(QStringLiteral("d"));
    const ModalWatcher<QFileDialog> watcher([&](QFileDialog& dialog) {
      startedOn = dialog.selectedNameFilter();
      startedWith = dialog.selectedFiles().value(0);
      dialog.reject();
    });
    w.trigger(QStringLiteral("saveas"));
    QVERIFY(watcher.seen());
    QCOMPARE(startedOn, shown.value(1));
    QCOMPARE(startedWith, folder.path(QStringLiteral("typed.wml")));
    QVERIFY(w.form->modified());
  }

  // The real close question: its caption, icon, buttons and defaults; Esc means No.
  void realQuestionBoxEscapeMeansNo() {
    const Window w = Window::withRealDialogs();
    QVERIFY(w.start());
    w.type(QStringLiteral("x"));
    const MessageBoxWatcher box(Qt::Key_Escape);
    QVERIFY(w.form->close());
    QVERIFY(box.seen());
    QCOMPARE(box.face.caption, QStringLiteral("Warning"));
    QCOMPARE(box.face.text, QStringLiteral("Сохранить изменения?"));
    QCOMPARE(box.face.icon, QMessageBox::Warning);
    QStringList buttons = box.face.buttons;
    buttons.sort();
    QCOMPARE(buttons, (QStringList{QStringLiteral("&No"), QStringLiteral("&Yes")}));
    QCOMPARE(box.face.defaultButton, QStringLiteral("&Yes"));
  }

  // A question where Yes would lose something: Enter presses its default, No.
  void realQuestionWithNoAsDefaultTakesEnterForNo() {
    Window w;
    QVERIFY(w.start());
    DialogPrompter prompter(w.form.get());
    const MessageBoxWatcher box(Qt::Key_Return);
    QVERIFY(!prompter.askNoYes(QStringLiteral("Warning"), QStringLiteral("Загрузить страницу снова?")));
    QVERIFY(box.seen());
    QCOMPARE(box.face.icon, QMessageBox::Warning);
    QCOMPARE(box.face.defaultButton, QStringLiteral("&No"));
  }

  // The real error box: the application title, a critical icon and one OK button.
  void realErrorBoxShowsTheMessageWithItsFullStop() {
    const TempFolder folder;
    const MessageBoxWatcher box(Qt::Key_Return);
    const Window w = Window::withRealDialogs(folder.path(QStringLiteral("missing.wml")));
    QVERIFY(w.start());
    QTRY_VERIFY(box.seen());
    QCOMPARE(box.face.text, QStringLiteral("File not found."));
    QCOMPARE(box.face.caption, applicationTitle());
    QCOMPARE(box.face.icon, QMessageBox::Critical);
    QCOMPARE(box.face.buttons.size(), qsizetype(1));
  }

  void realBoxesShowTheirTextCentredOnTheScreen_data() {
    QTest::addColumn<QString>("box");
    QTest::newRow("close question") << QStringLiteral("question");
    QTest::newRow("error box") << QStringLiteral("error");
    QTest::newRow("information box") << QStringLiteral("information");
  }

  // Each box stands in the middle of the screen and shows its text as it reads,
  // element names and all.
  void realBoxesShowTheirTextCentredOnTheScreen() {
    QFETCH(QString, box);
    const QString text = QStringLiteral("<br> may not stand in <card>");
    Window w;
    QVERIFY(w.start());
    DialogPrompter prompter(w.form.get());
    const MessageBoxWatcher shown(Qt::Key_Escape);
    if (box == QStringLiteral("question")) prompter.askYesNo(QStringLiteral("Warning"), text);
    if (box == QStringLiteral("error")) prompter.showError(applicationTitle(), text);
    if (box == QStringLiteral("information")) prompter.showInformation(applicationTitle(), text);
    QVERIFY(shown.seen());
    QCOMPARE(shown.face.shown, text);
    const QPoint off = shown.face.offCentre;
    QVERIFY2(std::abs(off.x()) <= 1 && std::abs(off.y()) <= 1,
             qPrintable(QStringLiteral("%1, %2 pixels off").arg(off.x()).arg(off.y())));
  }

  // The controls stand at their designed places; maximised, the editor grows with
  // the window while the toolbars keep theirs.
  void layoutAndMaximising() {
    Window w;
    QVERIFY(w.start());
    QCOMPARE(w.form->windowTitle(), QStringLiteral("WML Editor by Molvar, http://wmledit.example.org (beta version!)"));
    QCOMPARE(w.form->centralWidget()->width(), 678);
    QCOMPARE(w.form->centralWidget()->height() + w.form->statusBar()->height(), 344);
    QCOMPARE(w.form->statusBar()->height(), 19);
    QCOMPARE(w.form->findChild<QWidget*>(QStringLiteral("tb"))->geometry(), QRect(0, 0, 209, 30));
    QCOMPARE(w.form->findChild<QWidget*>(QStringLiteral("wmltools"))->geometry(), QRect(216, 0, 377, 30));
    QCOMPARE(w.source().geometry(), QRect(8, 32, 633, 290));
    // A maximum size would take the window manager's maximise away.
    QCOMPARE(w.form->maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
    QCOMPARE(w.source().lineWrapMode(), QPlainTextEdit::WidgetWidth);
    QCOMPARE(w.source().horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);

    w.form->showMaximized();
    QTRY_VERIFY(w.form->width() > 678);
    const QSize grown = w.form->centralWidget()->size();
    QTRY_COMPARE(w.source().geometry(), QRect(8, 32, grown.width() - 45, grown.height() - 35));
    QCOMPARE(w.form->findChild<QWidget*>(QStringLiteral("tb"))->geometry(), QRect(0, 0, 209, 30));
    QCOMPARE(w.form->statusBar()->width(), w.form->width());
    QCOMPARE(w.form->statusBar()->height(), 19);
  }

  // A right-click on the menu bar opens no menu of the window's bars and panes.
  void rightClickOnTheMenuBarOpensNoMenu() {
    Window w;
    QVERIFY(w.start());
    QVERIFY(w.form->menuWidget() != nullptr);
    bool popped = false;
    QTimer::singleShot(100, w.form.get(), [&popped] {
      if (QWidget* popup = QApplication::activePopupWidget()) {
        popped = true;
        popup->close();
      }
    });
    const QPoint at(300, 5);
    QContextMenuEvent click(QContextMenuEvent::Mouse, at, w.form->menuWidget()->mapToGlobal(at));
    QApplication::sendEvent(w.form->menuWidget(), &click);
    QTest::qWait(200);
    QVERIFY(!popped);
    QCOMPARE(w.form->createPopupMenu(), nullptr);
  }

  void startupPageLoadsOnceWithOrWithoutActivation_data() {
    QTest::addColumn<bool>("activated");
    QTest::newRow("activated") << true;
    QTest::newRow("never activated") << false;
  }

  // A desktop that keeps the focus from new windows, or one without a window
  // manager, never activates the window; the page named on the command line loads
  // shortly after the window is shown all the same. Either way it loads once: not
  // again when the wait is over, nor when the window is activated later.
  void startupPageLoadsOnceWithOrWithoutActivation() {
    QFETCH(bool, activated);
    const TempFolder folder;
    const QString page = folder.path(QStringLiteral("page.wml"));
    QVERIFY(writeBytes(page, kPrivetRefs));
    Window w(page);
    ActivationBlocker blocker;
    if (!activated) w.form->installEventFilter(&blocker);
    w.form->show();
    QTRY_COMPARE(w.text(), kPrivet);
    QCOMPARE(w.status(), page);
    QCOMPARE(blocker.blocked > 0, !activated);
    w.type(QStringLiteral("!"));

    w.form->removeEventFilter(&blocker);
    QTest::qWait(1000);
    QWidget other;
    other.show();
    other.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&other));
    w.form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(w.form.get()));
    QTest::qWait(100);
    QVERIFY2(w.text().contains(u'!'), qPrintable(w.text()));
    QVERIFY(w.prompter->shown.isEmpty());
  }

  // The taskbar entry shows the application title, not the caption.
  void taskbarEntryIsTheApplicationTitle() {
    Window w;
    QCOMPARE(w.form->windowIconText(), applicationTitle());
    QVERIFY(w.form->windowTitle().startsWith(QStringLiteral("WML Editor by Molvar")));
  }

  void olderIconNameEncodings_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("compound");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("ASCII") << QStringLiteral("wmledit") << false << QByteArray("wmledit");
    QTest::newRow("Latin-1") << QStringLiteral("Éd\u00A0it") << false << QByteArray("\xC9\x64\xA0it");
    QTest::newRow("Cyrillic") << QStringLiteral("Ёлка №1") << true << QByteArray("\x1B-L\xA1\xDB\xDA\xD0 \xF0\x31");
    QTest::newRow("both in turn") << QStringLiteral("é-и-é") << true << QByteArray("\xE9-\x1B-L\xD8-\x1B-A\xE9");
    QTest::newRow("neither, and controls") << QStringLiteral("a\u6F22\r\tb\n") << false << QByteArray("a??\tb\n");
  }

  // The older icon name holds Latin-1 as STRING and Cyrillic as compound text.
  void olderIconNameEncodings() {
    QFETCH(QString, text);
    QFETCH(bool, compound);
    QFETCH(QByteArray, bytes);
    const LegacyText legacy = legacyText(text);
    QCOMPARE(legacy.compound, compound);
    QCOMPARE(legacy.bytes, bytes);
  }

  // The window shows the program's icon, at each size of the icon theme the very
  // image installed there.
  void windowShowsTheProgramsIcon() {
    Window w;
    for (const int size : kApplicationIconSizes) {
      const QImage installed = applicationIconImage(size);
      QVERIFY(!installed.isNull());
      const QImage shown = w.form->windowIcon().pixmap(QSize(size, size)).toImage();
      QCOMPARE(shown.convertToFormat(installed.format()), installed);
    }
  }

  // Each filter of the real open dialog shows only the files its patterns match,
  // and the one the user chose is where the dialog starts next time.
  void realOpenDialogFiltersByTheChosenFilter() {
    const TempFolder folder;
    for (const char* name : {"page.wml", "notes.txt", "other.dat"}) {
      QVERIFY(writeBytes(folder.path(QString::fromLatin1(name)), "x"));
    }
    const Window w =
        Window::withRealDialogs({}, std::make_unique<DialogPrompter>(nullptr, DialogPrompter::FileDialogs::Qt));
    QVERIFY(w.start());

    QList<QStringList> offered;
    {
      const ModalWatcher<QFileDialog> watcher([&](QFileDialog& dialog) {
        dialog.setDirectory(folder.path());
        auto* combo = dialog.findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
        for (int i = 0; i < combo->count(); ++i) {
          // As the user picks it from the list.
          if (i > 0) QTest::keyClick(combo, Qt::Key_Down);
          if (!QTest::qWaitFor([&] { return !offeredFiles(dialog).isEmpty(); }, 5000)) break;
          QTest::qWait(50);
          offered << offeredFiles(dialog);
        }
        QTest::keyClick(combo, Qt::Key_Up);
        auto* name = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        name->setText(QStringLiteral("notes.txt"));
        QTest::keyClick(name, Qt::Key_Return);
      });
      w.trigger(QStringLiteral("openfile"));
      QVERIFY(watcher.seen());
    }
    QCOMPARE(offered, (QList<QStringList>{
                          {QStringLiteral("page.wml")},
                          {QStringLiteral("notes.txt")},
                          {QStringLiteral("notes.txt"), QStringLiteral("other.dat"), QStringLiteral("page.wml")}}));
    QCOMPARE(w.form->documentName(), folder.path(QStringLiteral("notes.txt")));

    QString startedOn;
    const ModalWatcher<QFileDialog> watcher([&](QFileDialog& dialog) {
      startedOn = dialog.selectedNameFilter();
      dialog.reject();
    });
    w.trigger(QStringLiteral("openfile"));
    QVERIFY(watcher.seen());
    QCOMPARE(startedOn, QStringLiteral("Текстовые файлы (txt)"));
  }
};

QTEST_MAIN(WindowTest)
#include "test_window.moc"
