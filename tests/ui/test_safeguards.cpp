// What keeps a user's text safe: the recovery copy while the text is unsaved, its
// offer at the next start, and the page's file changed or deleted by another program.

#include <QDir>
#include <QFileInfo>

#include <sys/stat.h>

#include <memory>

#include "window_fixture.h"
#include "wmlui/diskwatch.h"
#include "wmlui/recovery.h"

using namespace wml::ui;
using namespace wml::ui::testing;

namespace {

// The copies in the recovery folder, whoever holds them.
QStringList copiesIn(const QString& folder) {
  QStringList paths;
  for (const QString& name : QDir(folder).entryList({QStringLiteral("*.copy")}, QDir::Files)) {
    paths << QDir(folder).filePath(name);
  }
  return paths;
}

Recovery& recoveryOf(const Window& w) { return *w.form->findChild<Recovery*>(); }

// The editor's text as a copy holds it, after the copy's header.
QByteArray copied(const Window& w) {
  return "\n\n" + QByteArray::fromStdString(documentText(w.source().document()->toRawText()));
}

mode_t modeOf(const QString& path) {
  struct stat st {};
  return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 0777 : 0;
}

// A copy as an editor killed while it held `text` of `page` leaves it.
void leaveCopy(const QString& page, const std::string& text) {
  QTextDocument document;
  Recovery gone(
      recoveryFolder(), document, [text] { return text; }, [page] { return page; }, {});
  gone.differsFromPage();
  gone.keepOnExit();
}

}  // namespace

class SafeguardsTest : public QObject {
  Q_OBJECT

private slots:
  // Each test has a state folder of its own, so copies of one never meet another.
  void init() {
    home_ = std::make_unique<TempFolder>();
    qputenv("XDG_DATA_HOME", QFile::encodeName(home_->path()));
  }
  void cleanup() { home_.reset(); }

  // Typing is copied within the delay, privately and with its page; saving removes the copy.
  void typingIsCopiedWithinTheDelayAndSavingRemovesTheCopy() {
    TempFolder folder;
    Window w;
    QVERIFY(w.start());
    const QString page = openPage(w, folder, "abc");
    w.type(QStringLiteral("Жук"));
    QTRY_COMPARE_WITH_TIMEOUT(copiesIn(recoveryFolder()).size(), 1, Recovery::kDelayMs + 2000);
    const QString copy = copiesIn(recoveryFolder()).constFirst();
    QCOMPARE(modeOf(copy), mode_t{0600});
    QCOMPARE(modeOf(recoveryFolder()), mode_t{0700});
    QVERIFY(w.text().contains(QStringLiteral("Жук")));
    QVERIFY(readBytes(copy).endsWith(copied(w)));
    QVERIFY(readBytes(copy).contains(QFile::encodeName(page)));
    // Its editor runs: it is not offered to another.
    QVERIFY(leftCopies(recoveryFolder()).empty());
    w.trigger(QStringLiteral("savefile"));
    QVERIFY(copiesIn(recoveryFolder()).isEmpty());
  }

  // Text undone back to the page's own needs no copy, and closing without saving discards it.
  void aTextLikeItsPageOrDiscardedLeavesNoCopy() {
    TempFolder folder;
    {
      Window w;
      QVERIFY(w.start());
      openPage(w, folder, "abc");
      w.type(QStringLiteral("x"));
      recoveryOf(w).writeNow();
      QCOMPARE(copiesIn(recoveryFolder()).size(), 1);
      w.trigger(QStringLiteral("EditUndo1"));  // again the page's "abc"
      QCOMPARE(w.text(), QStringLiteral("abc"));
      recoveryOf(w).writeNow();
      QVERIFY(copiesIn(recoveryFolder()).isEmpty());
      w.type(QStringLiteral("y"));
      recoveryOf(w).writeNow();
      QCOMPARE(copiesIn(recoveryFolder()).size(), 1);
      w.prompter->answers = {false};  // the close question: do not save
      QVERIFY(w.form->close());
    }
    QVERIFY(copiesIn(recoveryFolder()).isEmpty());
    QVERIFY(QDir(recoveryFolder()).entryList(QDir::Files).isEmpty());
  }

  // The next start names the page and the time; Yes restores it as unsaved text.
  void aCopyLeftByAGoneEditorIsRestoredOnYes() {
    TempFolder folder;
    const QString page = folder.path(QStringLiteral("page.wml"));
    QVERIFY(writeBytes(page, "old"));
    leaveCopy(page, "new \xe6\xf3\xea");
    Window w;
    w.prompter->answers = {true};
    QVERIFY(w.start());
    QTRY_COMPARE(w.prompter->shown.size(), 1);
    QVERIFY(w.prompter->shown.constFirst().contains(page));
    QVERIFY(w.prompter->shown.constFirst().contains(QDate::currentDate().toString(QStringLiteral("dd.MM.yyyy"))));
    QCOMPARE(w.text(), QStringLiteral("new жук"));
    QCOMPARE(w.form->documentName(), page);
    QVERIFY(w.form->modified());
    QCOMPARE(w.status(), page);
    // The window's own copy stands in for the one it took.
    const QStringList copies = copiesIn(recoveryFolder());
    QCOMPARE(copies.size(), 1);
    QCOMPARE(copies.constFirst(), recoveryOf(w).copyPath());
    w.trigger(QStringLiteral("savefile"));
    QCOMPARE(readBytes(page), QByteArray("new &#x0436;&#x0443;&#x043A;"));
  }

  // No discards the copy; copies of several gone editors are offered newest first.
  void noDiscardsACopyAndTheNextIsOffered() {
    leaveCopy(QString(), "first");
    QTest::qWait(5);
    leaveCopy(QString(), "second");
    Window w;
    w.prompter->answers = {false, true};
    QVERIFY(w.start());
    QTRY_COMPARE(w.prompter->shown.size(), 2);
    QCOMPARE(w.text(), QStringLiteral("first"));
    QCOMPARE(copiesIn(recoveryFolder()), QStringList{recoveryOf(w).copyPath()});
  }

  // A file in the folder that is no copy, or a cut one, is neither offered nor removed.
  void aFileThatIsNoCopyIsLeftAlone_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("another file") << QByteArray("some notes\n");
    QTest::newRow("cut in its header") << QByteArray("wmledit recovery copy\npage /a.wml\nwrit");
    QTest::newRow("no time") << QByteArray("wmledit recovery copy\npage /a.wml\n\ntext");
  }
  void aFileThatIsNoCopyIsLeftAlone() {
    QFETCH(QByteArray, bytes);
    QVERIFY(QDir().mkpath(recoveryFolder()));
    const QString file = QDir(recoveryFolder()).filePath(QStringLiteral("other.copy"));
    QVERIFY(writeBytes(file, bytes));
    Window w;
    QVERIFY(w.start());
    idle();
    QVERIFY(w.prompter->shown.isEmpty());
    QCOMPARE(readBytes(file), bytes);
  }

  // Two editors of one page each keep their own copy.
  void twoEditorsOfOnePageKeepTwoCopies() {
    TempFolder folder;
    Window a;
    Window b;
    QVERIFY(a.start());
    const QString page = openPage(a, folder, "p");
    QVERIFY(b.start());
    b.prompter->files = {page};
    b.trigger(QStringLiteral("openfile"));
    a.type(QStringLiteral("A"));
    b.type(QStringLiteral("B"));
    recoveryOf(a).writeNow();
    recoveryOf(b).writeNow();
    QVERIFY(recoveryOf(a).copyPath() != recoveryOf(b).copyPath());
    QVERIFY(readBytes(recoveryOf(a).copyPath()).endsWith(copied(a)));
    QVERIFY(readBytes(recoveryOf(b).copyPath()).endsWith(copied(b)));
  }

  // A folder that takes no copy is told once, not at every change.
  void aCopyThatCannotBeWrittenIsToldOnce() {
    QVERIFY(QDir().mkpath(QFileInfo(recoveryFolder()).path()));
    QVERIFY(writeBytes(recoveryFolder(), "a file where the folder goes"));
    Window w;
    QVERIFY(w.start());
    for (const char* typed : {"a", "b"}) {
      w.type(QString::fromLatin1(typed));
      recoveryOf(w).writeNow();
    }
    QCOMPARE(w.prompter->errors.size(), 1);
    QVERIFY(w.prompter->errors.constFirst().startsWith(QStringLiteral("Копия текста для восстановления не записана")));
  }

  // Another program's change is offered for reloading: Yes loads it, No keeps the
  // editor's text, and a save over it then asks first.
  void aPageChangedOnDiskIsOfferedForReload_data() {
    QTest::addColumn<bool>("reload");
    QTest::newRow("reloaded") << true;
    QTest::newRow("kept") << false;
  }
  void aPageChangedOnDiskIsOfferedForReload() {
    QFETCH(bool, reload);
    TempFolder folder;
    Window w;
    QVERIFY(w.start());
    const QString page = openPage(w, folder, "mine");
    w.prompter->answers = {reload};
    QVERIFY(writeBytes(page, "theirs"));
    QTRY_COMPARE(w.prompter->shown.size(), 2);
    QVERIFY(w.prompter->shown.constLast().contains(QStringLiteral("изменена другой программой")));
    QCOMPARE(w.text(), reload ? QStringLiteral("theirs") : QStringLiteral("mine"));
    // The text kept is no longer its page's: it is copied.
    QCOMPARE(copiesIn(recoveryFolder()), reload ? QStringList() : QStringList{recoveryOf(w).copyPath()});
    if (!reload) QVERIFY(readBytes(recoveryOf(w).copyPath()).endsWith(copied(w)));
    // Asked once for one change.
    idle();
    QTest::qWait(DiskWatch::kSettleMs * 2);
    QCOMPARE(w.prompter->shown.size(), 2);

    w.type(QStringLiteral("+"));
    w.prompter->answers = {false};
    w.trigger(QStringLiteral("savefile"));
    if (reload) {
      QCOMPARE(w.prompter->shown.size(), 2);
      QCOMPARE(readBytes(page), QByteArray("+theirs"));
    } else {
      QCOMPARE(w.prompter->shown.size(), 3);
      QVERIFY(w.prompter->shown.constLast().contains(QStringLiteral("Сохранить текст редактора поверх")));
      QCOMPARE(readBytes(page), QByteArray("theirs"));
      QVERIFY(w.form->modified());
      w.prompter->answers = {true};
      w.trigger(QStringLiteral("savefile"));
      QCOMPARE(readBytes(page), QByteArray("+mine"));
    }
  }

  // Over unsaved changes the reload question has No as its default, and Yes keeps
  // the text it replaces in a copy the next start offers.
  void aReloadOverUnsavedChangesKeepsTheirCopy_data() {
    QTest::addColumn<QString>("typed");
    QTest::newRow("unchanged") << QString();
    QTest::newRow("changed") << QStringLiteral("+");
  }
  void aReloadOverUnsavedChangesKeepsTheirCopy() {
    QFETCH(QString, typed);
    TempFolder folder;
    {
      Window w;
      QVERIFY(w.start());
      const QString page = openPage(w, folder, "mine");
      if (!typed.isEmpty()) w.type(typed);
      w.prompter->answers = {true};
      QVERIFY(writeBytes(page, "theirs"));
      QTRY_COMPARE(w.prompter->shown.size(), 2);
      QCOMPARE(w.prompter->shown.constLast().startsWith(QStringLiteral("question (No) ")), !typed.isEmpty());
      QCOMPARE(w.text(), QStringLiteral("theirs"));
    }
    const std::vector<LeftCopy> left = leftCopies(recoveryFolder());
    if (typed.isEmpty()) {
      QVERIFY(left.empty());
    } else {
      QCOMPARE(left.size(), std::size_t{1});
      QCOMPARE(QByteArray::fromStdString(left.front().text), QByteArray("+mine"));
    }
  }

  // A deleted page keeps its text, says so once, and counts as unsaved.
  void aDeletedPageKeepsItsTextAndSaysSo() {
    TempFolder folder;
    Window w;
    QVERIFY(w.start());
    const QString page = openPage(w, folder, "kept");
    w.trigger(QStringLiteral("savefile"));
    QVERIFY(!w.form->modified());
    QVERIFY(QFile::remove(page));
    QTRY_COMPARE(w.prompter->shown.size(), 2);
    QVERIFY(w.prompter->shown.constLast().startsWith(QStringLiteral("information")));
    QVERIFY(w.prompter->shown.constLast().contains(QStringLiteral("удалена с диска")));
    QCOMPARE(w.text(), QStringLiteral("kept"));
    QCOMPARE(copiesIn(recoveryFolder()), QStringList{recoveryOf(w).copyPath()});
    QVERIFY(readBytes(recoveryOf(w).copyPath()).endsWith(copied(w)));
    QVERIFY(w.saveEnabled());
    w.trigger(QStringLiteral("savefile"));
    QCOMPARE(readBytes(page), QByteArray("kept"));
    QCOMPARE(w.prompter->shown.size(), 2);
  }

  // A window in the background is asked when it is activated again.
  void aChangeWhileInTheBackgroundIsAskedOnActivation() {
    TempFolder folder;
    Window w;
    QVERIFY(w.start());
    const QString page = openPage(w, folder, "mine");
    QWidget other;
    other.show();
    other.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&other));
    QVERIFY(writeBytes(page, "theirs"));
    QTest::qWait(DiskWatch::kSettleMs * 3);
    QVERIFY(w.prompter->shown.size() == 1);
    w.form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(w.form.get()));
    QTRY_COMPARE(w.prompter->shown.size(), 2);
  }

private:
  std::unique_ptr<TempFolder> home_;
};

QTEST_MAIN(SafeguardsTest)
#include "test_safeguards.moc"
