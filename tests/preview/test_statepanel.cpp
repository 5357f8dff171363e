// The preview window's panels offscreen: the faults of a deck shown leniently and
// the strict toggle, and the state the user edits: variables, history, the timer.

#include <QAction>
#include <QDockWidget>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

#include "window_pages.h"
#include "wmlcore/pagefile.h"
#include "wmlpreview/layout.h"
#include "wmlpreview/previewwindow.h"

using namespace wml::preview;
using windowtest::deck;
using windowtest::screenLine;

class StatePanelTest : public QObject, windowtest::PageFolder {
  Q_OBJECT

  template <typename T>
  static T* part(const PreviewWindow& w, const char* name) {
    T* found = w.findChild<T*>(QString::fromLatin1(name));
    if (!found) qFatal("no %s", name);
    return found;
  }

private slots:
  // A deck with a fault shows its card, the mark on the status bar counts the fault,
  // and its list opens from the mark; the strict toggle reads it again with the
  // first error in place of the card, and back.
  void faultsAreMarkedListedAndStrictOnRequest() {
    save(deck("<card id=\"a\" title=\"T\">stray<p>kept</p></card>"));
    PreviewWindow w(page(), {});
    w.show();
    QCOMPARE(screenLine(w, 2), QStringLiteral("stray"));
    auto* mark = part<QToolButton>(w, "faultMark");
    QVERIFY(mark->isVisible());
    QCOMPARE(mark->text(), QStringLiteral("⚠ 1 fault"));
    auto* faults = part<QDockWidget>(w, "faults");
    QVERIFY(!faults->isVisible());
    mark->click();
    QVERIFY(faults->isVisible());
    auto* list = part<QListWidget>(w, "faultList");
    QCOMPARE(list->count(), 1);
    QVERIFY(list->item(0)->text().startsWith(QStringLiteral("Line 3, column 29: ")));

    part<QAction>(w, "strict")->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(screenLine(w, 0).trimmed(), QStringLiteral("Error"), 5000);
    QVERIFY(!mark->isVisible());
    part<QAction>(w, "strict")->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(screenLine(w, 2), QStringLiteral("stray"), 5000);
  }

  // A value typed into the table is the variable's, on the card at once; the last
  // row adds a variable; a value that is no variable's is put back as it was.
  void variablesEditedInThePanelReachTheCard() {
    save(deck("<card id=\"a\"><p>[$(v)] [$(w)]</p></card>"));
    PreviewWindow w(page(), {});
    auto* table = part<QTableWidget>(w, "variables");
    QCOMPARE(table->rowCount(), 1);
    table->item(0, 0)->setText(QStringLiteral("v"));
    table->item(0, 1)->setText(QStringLiteral("Да"));
    QTRY_COMPARE(w.agent().variable("v"), std::string("Да"));
    QCOMPARE(screenLine(w, 2), QStringLiteral("[Да] []"));
    QCOMPARE(table->rowCount(), 2);
    table->item(0, 1)->setText(QString());
    QTRY_COMPARE(screenLine(w, 2), QStringLiteral("[] []"));
    QCOMPARE(table->rowCount(), 1);
    table->item(0, 0)->setText(QStringLiteral("9 bad"));
    table->item(0, 1)->setText(QStringLiteral("x"));
    QTRY_COMPARE(table->item(0, 0)->text(), QString());  // refused, and the row is empty again
    QCOMPARE(screenLine(w, 2), QStringLiteral("[] []"));
  }

  // The history is listed, the card shown last; an entry taken out is skipped by back.
  void anEntryRemovedFromTheHistoryIsSkipped() {
    save(
        deck("<card id=\"a\"><p><a href=\"#b\">B</a></p></card><card id=\"b\"><p><a href=\"#c\">C</a></p></card>"
             "<card id=\"c\"><p>c</p></card>"));
    PreviewWindow w(page(), {});
    w.press(Key::Select);
    w.press(Key::Select);
    auto* history = part<QListWidget>(w, "history");
    QCOMPARE(history->count(), 3);
    QCOMPARE(history->item(2)->text(), QStringLiteral("a.wml#c"));
    history->setCurrentRow(1);
    part<QPushButton>(w, "dropHistory")->click();
    QCOMPARE(history->count(), 2);
    w.press(Key::Back);
    QCOMPARE(w.agent().state().history.back().second, std::string("a"));
  }

  // A paused timer does not run down; each step takes a tenth of a second off it,
  // and the last runs its task.
  void theTimerPausesAndSteps() {
    save(deck("<card id=\"a\" ontimer=\"#b\"><timer value=\"2\"/><p>a</p></card><card id=\"b\"><p>b</p></card>"));
    PreviewWindow w(page(), {});
    auto* pause = part<QPushButton>(w, "pauseTimer");
    pause->click();
    QTest::qWait(400);
    QCOMPARE(w.agent().state().timer, std::optional<int>(2));
    QCOMPARE(part<QLabel>(w, "timer")->text(), QStringLiteral("Timer: 0.2 s"));
    part<QPushButton>(w, "stepTimer")->click();
    QCOMPARE(w.agent().state().timer, std::optional<int>(1));
    part<QPushButton>(w, "stepTimer")->click();
    QCOMPARE(w.agent().state().history.back().second, std::string("b"));
    QCOMPARE(part<QLabel>(w, "timer")->text(), QStringLiteral("Timer: none"));
  }

  // The compiled deck: how it was read, its size against the limits, and each card's
  // bytes, the card shown marked.
  void theCompiledDeckIsSharedOutAmongItsCards() {
    save(deck("<card id=\"one\"><p>first</p></card><card id=\"two\"><p>second</p></card>"));
    PreviewWindow w(page(), {});
    const QStringList lines = part<QLabel>(w, "cardShares")->text().split('\n');
    QCOMPARE(lines.size(), 5);
    QCOMPARE(lines[0], QStringLiteral("Read as UTF-8: no encoding declared, so UTF-8"));
    QVERIFY(lines[1].startsWith(QStringLiteral("WBXML ")));
    QVERIFY(lines[2].startsWith(QStringLiteral("> #one ")));  // the card shown
    QVERIFY(lines[3].startsWith(QStringLiteral("  #two ")));
    QVERIFY(lines[4].startsWith(QStringLiteral("  header, strings and the rest ")));
  }
};

QTEST_MAIN(StatePanelTest)
#include "test_statepanel.moc"
