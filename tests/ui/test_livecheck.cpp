// Live marks: the checker's findings as wavy underlines at their places with their
// messages as tooltips, the check in a worker after the pause, only the marks near
// the view given to the widget, also on a page on one line, a result for an older
// text never drawn, and a window closed while its check runs.

#include <QSignalSpy>
#include <QStandardPaths>
#include <QTextBlock>
#include <QThreadPool>
#include <QToolTip>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "window_fixture.h"
#include "wmldeck/reader.h"
#include "wmlui/livecheck.h"

using namespace wml::ui;
using namespace wml::ui::testing;
using wml::deck::CheckOptions;
using wml::deck::Diagnostic;
using wml::deck::Report;
using wml::deck::Severity;

namespace {

LiveCheck& liveCheckOf(const Window& w) { return *w.form->findChild<LiveCheck*>(); }

Diagnostic finding(Severity severity, std::uint32_t line, std::uint32_t column, std::string message) {
  return {{}, severity, {line, column, 0}, std::move(message)};
}

// What the checker was given, for the test to read from the UI thread.
struct Seen {
  std::mutex mutex;
  std::string text;
  std::string pagePath;
  std::thread::id thread;
};

// A mark as the user finds it: the characters it underlines, with its colour.
struct Shown {
  QString underlined;
  int line;
  int column;
  QColor colour;
};

QList<Shown> marksOf(const Window& w) {
  QList<Shown> shown;
  for (const QTextEdit::ExtraSelection& s : w.source().extraSelections()) {
    const QTextBlock block = s.cursor.block();
    if (s.format.underlineStyle() != QTextCharFormat::WaveUnderline) continue;
    shown.append({s.cursor.selectedText(), block.blockNumber() + 1, s.cursor.selectionStart() - block.position() + 1,
                  s.format.underlineColor()});
  }
  return shown;
}

// The tooltip shown with the pointer over the middle of the `index`th mark.
QString tooltipOver(const Window& w, int index) {
  QTextCursor mark = w.source().extraSelections().at(index).cursor;
  QTextCursor inside(mark.document());
  inside.setPosition((mark.selectionStart() + mark.selectionEnd()) / 2);
  const QPoint at = w.source().cursorRect(inside).center() + QPoint(2, 0);
  QHelpEvent help(QEvent::ToolTip, at, w.source().viewport()->mapToGlobal(at));
  QApplication::sendEvent(w.source().viewport(), &help);
  return QToolTip::isVisible() ? shownText(QToolTip::text()) : QString();
}

}  // namespace

class LiveCheckTest : public QObject {
  Q_OBJECT

private slots:
  // The findings appear once typing has paused, from a check that ran outside the
  // UI thread on the page text and its path: each underlines its word, errors and
  // warnings in colours of their own, and hovering shows its message.
  void findingsAppearAtTheirPlacesWithTheirMessages() {
    const TempFolder folder;
    Window w;
    QVERIFY(w.start());
    auto seen = std::make_shared<Seen>();
    liveCheckOf(w).setChecker([seen](std::string_view text, const CheckOptions& options) {
      const std::lock_guard lock(seen->mutex);
      seen->text = text;
      seen->pagePath = options.page_path;
      seen->thread = std::this_thread::get_id();
      Report report;
      report.diagnostics = {finding(Severity::Error, 2, 2, "bad element"),
                            finding(Severity::Warning, 3, 4, "variable never set"),
                            finding(Severity::Error, 3, 99, "past the line's end")};
      return report;
    });
    QSignalSpy checked(&liveCheckOf(w), &LiveCheck::checked);
    const QString page = openPage(w, folder, "<wml>\r\n<crad>&#x0430;</crad>\r\n<p>$(name)</p>\r\n</wml>\r\n");
    QVERIFY(marksOf(w).isEmpty());
    QTRY_COMPARE(checked.size(), 1);

    const QList<Shown> marks = marksOf(w);
    QCOMPARE(marks.size(), 3);
    QCOMPARE(marks[0].underlined, QStringLiteral("crad"));
    QCOMPARE(marks[0].line, 2);
    QCOMPARE(marks[0].column, 2);
    QCOMPARE(marks[1].underlined, QStringLiteral("$(name)"));
    QCOMPARE(marks[1].column, 4);
    QCOMPARE(marks[2].underlined, QStringLiteral(">"));
    QVERIFY(marks[0].colour != marks[1].colour);
    QCOMPARE(marks[2].colour, marks[0].colour);
    {
      const std::lock_guard lock(seen->mutex);
      QCOMPARE(seen->text, std::string("<wml>\r\n<crad>\xE0</crad>\r\n<p>$(name)</p>\r\n</wml>\r\n"));
      QCOMPARE(QString::fromStdString(seen->pagePath), page);
      QVERIFY(seen->thread != std::this_thread::get_id());
    }
    QCOMPARE(tooltipOver(w, 0), QStringLiteral("bad element"));
    QCOMPARE(tooltipOver(w, 1), QStringLiteral("variable never set"));

    // Typing moves a mark with its word until the next result replaces it.
    w.source().setTextCursor(QTextCursor(w.source().document()->findBlockByNumber(1)));
    w.type(QStringLiteral("  "));
    QCOMPARE(marksOf(w)[0].underlined, QStringLiteral("crad"));
    QCOMPARE(marksOf(w)[0].column, 4);
    // Typing into a marked word takes its mark away; the others stay.
    QTextCursor inside(w.source().document()->findBlockByNumber(1));
    inside.movePosition(QTextCursor::Right, QTextCursor::MoveAnchor, 5);
    w.source().setTextCursor(inside);
    w.type(QStringLiteral("x"));
    QTRY_COMPARE(marksOf(w).size(), 2);
    QCOMPARE(marksOf(w)[0].underlined, QStringLiteral("$(name)"));
  }

  // The program's own checker marks a fault of the page where it stands, with its
  // message; a Russian letter before it counts as one column.
  void theCheckerMarksAFaultWhereItStands() {
    const TempFolder folder;
    Window w;
    QVERIFY(w.start());
    QSignalSpy checked(&liveCheckOf(w), &LiveCheck::checked);
    openPage(w, folder,
             "<?xml version=\"1.0\"?>\r\n"
             "<!DOCTYPE wml PUBLIC \"-//WAPFORUM//DTD WML 1.1//EN\" \"http://www.wapforum.org/DTD/wml_1.1.xml\">\r\n"
             "<wml>\r\n<card id=\"a\">\r\n<p>&#x043C;&#x0438;&#x0440; <crad/></p>\r\n</card>\r\n</wml>\r\n");
    QTRY_COMPARE(checked.size(), 1);
    const Report report = wml::deck::check(wml::ui::documentText(w.source().document()->toRawText()));
    const auto fault = std::find_if(report.diagnostics.begin(), report.diagnostics.end(),
                                    [](const Diagnostic& d) { return d.message.find("crad") != std::string::npos; });
    QVERIFY(fault != report.diagnostics.end());
    const QList<Shown> marks = marksOf(w);
    QCOMPARE(marks.size(), static_cast<qsizetype>(report.diagnostics.size()));
    const int index = static_cast<int>(fault - report.diagnostics.begin());
    QCOMPARE(marks[index].underlined, QStringLiteral("<crad"));
    QCOMPARE(marks[index].line, 5);
    QCOMPARE(marks[index].column, 8);
    QCOMPARE(tooltipOver(w, index), QString::fromStdString(fault->message));
  }

  // The marks are those wmlconv --check gives the page file the text saves as, read
  // as a phone reads it: a raw byte that file cannot hold as its encoding says is
  // marked on its character, and the places are the text's, not the file's.
  void theMarksAreThoseOfThePageFileAsAPhoneReadsIt() {
    const TempFolder folder;
    Window w;
    QVERIFY(w.start());
    QSignalSpy checked(&liveCheckOf(w), &LiveCheck::checked);
    const QByteArray bytes =
        "<?xml version=\"1.0\"?>\r\n"
        "<!DOCTYPE wml PUBLIC \"-//WAPFORUM//DTD WML 1.1//EN\" \"http://www.wapforum.org/DTD/wml_1.1.xml\">\r\n"
        "<wml>\r\n<card id=\"a\">\r\n<p>&#x043C;&#x0438;&#x0440; \xAB<crad/></p>\r\n</card>\r\n</wml>\r\n";
    openPage(w, folder, bytes);
    QTRY_COMPARE(checked.size(), 1);
    const wml::deck::Reading reading = wml::deck::read_deck(bytes.toStdString());
    CheckOptions options;
    options.reading = &reading;
    const Report file = wml::deck::check(reading.text, options);
    const QList<Shown> marks = marksOf(w);
    QCOMPARE(marks.size(), static_cast<qsizetype>(file.diagnostics.size()));
    const struct {
      const char* found;  // in the message
      QString underlined;
      int column;
    } expected[] = {{"byte 0xAB is not UTF-8", QStringLiteral("«"), 8}, {"crad", QStringLiteral("<crad"), 9}};
    for (const auto& e : expected) {
      const auto fault = std::find_if(file.diagnostics.begin(), file.diagnostics.end(), [&](const Diagnostic& d) {
        return d.message.find(e.found) != std::string::npos;
      });
      QVERIFY2(fault != file.diagnostics.end(), e.found);
      const auto mark = std::find_if(marks.begin(), marks.end(), [&](const Shown& m) { return m.column == e.column; });
      QVERIFY2(mark != marks.end(), e.found);
      QCOMPARE(mark->underlined, e.underlined);
      QCOMPARE(mark->line, 5);
      QCOMPARE(tooltipOver(w, static_cast<int>(mark - marks.begin())), QString::fromStdString(fault->message));
    }
  }

  // A WMLScript file is checked by the gateway's compiler as wmlconv --check checks
  // the file Save writes, its faults marked in the text: a Russian letter before one
  // is one column, not the eight of its reference in the file.
  void aScriptIsCheckedByTheGatewaysCompiler() {
    if (QStandardPaths::findExecutable(QStringLiteral("wmlsc")).isEmpty()) QSKIP("no wmlsc here");
    const TempFolder folder;
    Window w;
    QVERIFY(w.start());
    QSignalSpy checked(&liveCheckOf(w), &LiveCheck::checked);
    const QString script = folder.path(QStringLiteral("calc.wmls"));
    QVERIFY(writeBytes(script, "extern function f(a) {\r\n  var s = \"&#x043C;&#x0438;&#x0440;\"; var a;\r\n}\r\n"));
    w.prompter->files = {script};
    w.trigger(QStringLiteral("openfile"));
    QTRY_COMPARE(checked.size(), 1);
    const QList<Shown> marks = marksOf(w);
    QCOMPARE(marks.size(), 1);
    QCOMPARE(marks[0].line, 2);
    QCOMPARE(marks[0].column, 22);
    QCOMPARE(marks[0].underlined, QStringLiteral("a"));
    QCOMPARE(tooltipOver(w, 0), QStringLiteral("redeclaration of `a' (first on line 1)"));
  }

  void messagesThatLookLikeMarkupShowInFull_data() {
    QTest::addColumn<QStringList>("messages");
    QTest::newRow("an element name") << QStringList{QStringLiteral("<br> may not stand in <card>")};
    QTest::newRow("an image's name") << QStringList{QStringLiteral("<img> needs the attribute \"alt\"")};
    QTest::newRow("two at one place") << QStringList{QStringLiteral("<b>one</b> &amp;"),
                                                     QStringLiteral("<p>  two  &lt;wml&gt;")};
  }

  // A message is shown as it reads, one a line: its element names are no markup.
  void messagesThatLookLikeMarkupShowInFull() {
    QFETCH(QStringList, messages);
    const TempFolder folder;
    Window w;
    QVERIFY(w.start());
    liveCheckOf(w).setChecker([messages](std::string_view, const CheckOptions&) {
      Report report;
      for (const QString& m : messages) report.diagnostics.push_back(finding(Severity::Error, 1, 2, m.toStdString()));
      return report;
    });
    QSignalSpy checked(&liveCheckOf(w), &LiveCheck::checked);
    openPage(w, folder, "<card/>");
    QTRY_COMPARE(checked.size(), 1);
    QCOMPARE(tooltipOver(w, 0), messages.join(u'\n'));
  }

  // A mark far down a long page is drawn once it is scrolled into view.
  void aMarkOutOfViewAppearsWhenScrolledTo() {
    const TempFolder folder;
    Window w;
    QVERIFY(w.start());
    liveCheckOf(w).setChecker([](std::string_view, const CheckOptions&) {
      Report report;
      report.diagnostics = {finding(Severity::Error, 2, 1, "near"), finding(Severity::Warning, 300, 1, "far")};
      return report;
    });
    QSignalSpy checked(&liveCheckOf(w), &LiveCheck::checked);
    QByteArray page;
    for (int line = 1; line <= 300; ++line) page += "<p>line " + QByteArray::number(line) + "</p>\r\n";
    openPage(w, folder, page);
    QTRY_COMPARE(checked.size(), 1);
    QCOMPARE(marksOf(w).size(), 1);
    QCOMPARE(marksOf(w)[0].line, 2);
    w.source().moveCursor(QTextCursor::End);
    w.source().ensureCursorVisible();
    QTRY_COMPARE(marksOf(w).size(), 1);
    QTRY_COMPARE(marksOf(w)[0].line, 300);
    QCOMPARE(tooltipOver(w, 0), QStringLiteral("far"));
  }

  // On a page written on one line, the widget is given only the marks near the
  // characters in view, not every mark of the line; those along the line follow
  // the view as it is scrolled.
  void onAPageOnOneLineOnlyTheMarksNearTheViewAreDrawn() {
    const TempFolder folder;
    Window w;
    QVERIFY(w.start());
    constexpr int kCards = 4000;
    QByteArray page = "<wml>";
    for (int card = 0; card < kCards; ++card) page += "<card id=\"c" + QByteArray::number(card) + "\"><p>$x</p></card>";
    page += "</wml>";
    // A finding at every card's tag.
    liveCheckOf(w).setChecker([](std::string_view text, const CheckOptions&) {
      Report report;
      for (std::size_t at = text.find("<card"); at != std::string_view::npos; at = text.find("<card", at + 1)) {
        report.diagnostics.push_back(finding(Severity::Warning, 1, static_cast<std::uint32_t>(at + 1), "a card"));
      }
      return report;
    });
    QSignalSpy checked(&liveCheckOf(w), &LiveCheck::checked);
    openPage(w, folder, page);
    QTRY_COMPARE(checked.size(), 1);
    const auto shownWithin = [&](int from, int to) {
      const QList<Shown> marks = marksOf(w);
      const bool all = std::all_of(marks.begin(), marks.end(), [](const Shown& m) { return m.underlined == "<card"; });
      const bool inView =
          std::any_of(marks.begin(), marks.end(), [&](const Shown& m) { return from <= m.column && m.column <= to; });
      return all && inView && marks.size() < kCards / 10;
    };
    const auto columnAt = [&](QPoint corner) { return w.source().cursorForPosition(corner).position() + 1; };
    const QRect area = w.source().viewport()->rect();
    QVERIFY(shownWithin(columnAt(area.topLeft()), columnAt(area.bottomRight())));
    w.source().moveCursor(QTextCursor::End);
    w.source().ensureCursorVisible();
    QTRY_VERIFY(shownWithin(columnAt(area.topLeft()), columnAt(area.bottomRight())));
  }

  // A result that arrives after the text changed again is dropped: the only marks
  // ever drawn are those of the text as it stands.
  void aResultForAnOlderTextIsNeverDrawn() {
    const TempFolder folder;
    Window w;
    QVERIFY(w.start());
    struct Gate {
      std::mutex mutex;
      std::condition_variable opened;
      bool open = false;
      std::atomic<int> calls = 0;
    };
    auto gate = std::make_shared<Gate>();
    // Marks the first "X" of the text; the first check waits for the gate.
    liveCheckOf(w).setChecker([gate](std::string_view text, const CheckOptions&) {
      if (gate->calls++ == 0) {
        std::unique_lock lock(gate->mutex);
        gate->opened.wait(lock, [&] { return gate->open; });
      }
      Report report;
      const std::size_t x = text.find('X');
      report.diagnostics = {finding(Severity::Error, 1, static_cast<std::uint32_t>(x + 1), "X")};
      return report;
    });
    QList<int> drawnAt;
    connect(&liveCheckOf(w), &LiveCheck::checked, this, [&] {
      for (const Shown& m : marksOf(w)) drawnAt << m.column;
    });
    openPage(w, folder, "ab X cd");
    QTRY_COMPARE(gate->calls.load(), 1);
    w.source().moveCursor(QTextCursor::Start);
    w.type(QStringLiteral("zzz"));
    {
      const std::lock_guard lock(gate->mutex);
      gate->open = true;
    }
    gate->opened.notify_all();
    QTRY_COMPARE(gate->calls.load(), 2);
    QTRY_COMPARE(drawnAt, QList<int>{7});
    idle();
    QCOMPARE(drawnAt, QList<int>{7});
    QCOMPARE(marksOf(w).at(0).underlined, QStringLiteral("X"));
  }

  // Closing the window while its check runs loses the result and nothing else.
  void closingWhileACheckRunsIsSafe() {
    const TempFolder folder;
    auto w = std::make_unique<Window>();
    QVERIFY(w->start());
    auto running = std::make_shared<std::atomic<bool>>(false);
    liveCheckOf(*w).setChecker([running](std::string_view, const CheckOptions&) {
      *running = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      Report report;
      report.diagnostics = {finding(Severity::Error, 1, 1, "late")};
      return report;
    });
    openPage(*w, folder, "<wml/>");
    liveCheckOf(*w).checkNow();
    QTRY_VERIFY(running->load());
    w.reset();
    QThreadPool::globalInstance()->waitForDone();
    idle();
  }
};

QTEST_MAIN(LiveCheckTest)
#include "test_livecheck.moc"
