// Finding and replacing in the editor, and going to a line: the search over plain
// strings, then the bars as the user drives them with keys.

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>

#include "window_fixture.h"
#include "wmlui/findbar.h"
#include "wmlui/gotoline.h"
#include "wmlui/search.h"

using namespace wml::ui;
using namespace wml::ui::testing;

namespace {

// Every match from the start, as "start+length" separated by spaces.
QString allMatches(const Search& search, const QString& text) {
  QStringList found;
  for (QRegularExpressionMatch m = search.forward(text, 0); m.hasMatch(); m = search.forward(text, m.capturedEnd())) {
    found << QStringLiteral("%1+%2").arg(m.capturedStart()).arg(m.capturedLength());
  }
  return found.join(u' ');
}

// The editor's selection as "start-end".
QString selection(const Window& w) {
  const QTextCursor c = w.source().textCursor();
  return QStringLiteral("%1-%2").arg(c.selectionStart()).arg(c.selectionEnd());
}

FindBar& findBar(const Window& w) { return *w.form->findChild<FindBar*>(); }
QLineEdit& field(const Window& w, const char* name) {
  return *w.form->findChild<QLineEdit*>(QString::fromLatin1(name));
}
QString label(const Window& w, const char* name) {
  return w.form->findChild<QLabel*>(QString::fromLatin1(name))->text();
}

// A window showing `text`, with the caret at its start.
void show(Window& w, const QString& text) {
  QVERIFY(w.start());
  w.source().setPlainText(text);
  w.source().setFocus();
}

// Types `typed` into `field` as key presses with their text.
void typeInto(QWidget& field, const QString& typed) {
  for (const QChar c : typed) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
    QApplication::sendEvent(&field, &press);
  }
}

// Presses `key` where the focus is, as the keyboard does, and lets the count come.
void press(QWidget& where, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  QSignalSpy counted(where.window()->findChild<FindBar*>(), &FindBar::counted);
  QTest::keyClick(&where, key, modifiers);
  counted.wait(200);
}

}  // namespace

class FindTest : public QObject {
  Q_OBJECT

private slots:
  // Each option changes what is a match, and Russian letters match in either case.
  void searchFindsWhatItsOptionsAsk_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<int>("options");  // 1 match case, 2 whole words, 4 regular expression
    QTest::addColumn<QString>("matches");
    QTest::newRow("Russian in either case")
        << QStringLiteral("Привет ПРИВЕТ привет") << QStringLiteral("привет") << 0 << QStringLiteral("0+6 7+6 14+6");
    QTest::newRow("ё and Ё, not е") << QStringLiteral("Ёлка ёлка ЕЛКА") << QStringLiteral("ёлка") << 0
                                    << QStringLiteral("0+4 5+4");
    QTest::newRow("match case") << QStringLiteral("Привет ПРИВЕТ") << QStringLiteral("ПРИВЕТ") << 1
                                << QStringLiteral("7+6");
    QTest::newRow("whole words") << QStringLiteral("кот котёнок кот_ кот.") << QStringLiteral("кот") << 2
                                 << QStringLiteral("0+3 17+3");
    QTest::newRow("the pattern taken literally")
        << QStringLiteral("a.b axb (x)") << QStringLiteral("a.b") << 0 << QStringLiteral("0+3");
    QTest::newRow("regular expression") << QStringLiteral("a1 b22 c333") << QStringLiteral("\\d+") << 4
                                        << QStringLiteral("1+1 4+2 8+3");
    QTest::newRow("whole words around the whole expression")
        << QStringLiteral("ab abc") << QStringLiteral("ab|abc") << 6 << QStringLiteral("0+2 3+3");
    QTest::newRow("a line start after a break")
        << QStringLiteral("ab\ncd") << QStringLiteral("^c") << 4 << QStringLiteral("3+1");
    QTest::newRow("no match of no characters")
        << QStringLiteral("xx a x") << QStringLiteral("x*") << 4 << QStringLiteral("0+2 5+1");
    QTest::newRow("nothing") << QStringLiteral("abc") << QStringLiteral("zz") << 0 << QString();
  }
  void searchFindsWhatItsOptionsAsk() {
    QFETCH(QString, text);
    QFETCH(QString, pattern);
    QFETCH(int, options);
    QFETCH(QString, matches);
    const Search search(pattern, {(options & 1) != 0, (options & 2) != 0, (options & 4) != 0});
    QCOMPARE(allMatches(search, text), matches);
    QCOMPARE(search.tally(text, text.size()).total, matches.isEmpty() ? 0 : matches.count(u' ') + 1);
  }

  // Backwards finds the match before a place also when it lies far before it.
  void backwardFindsTheLastMatchBefore() {
    const QString text = QStringLiteral("кот ") + QString(20000, u'-') + QStringLiteral(" кот кот");
    const Search search(QStringLiteral("КОТ"), {});
    QCOMPARE(search.backward(text, text.size()).capturedStart(), text.size() - 3);
    QCOMPARE(search.backward(text, text.size() - 3).capturedStart(), text.size() - 7);
    QCOMPARE(search.backward(text, text.size() - 7).capturedStart(), 0);
    QVERIFY(!search.backward(text, 0).hasMatch());
    QVERIFY(!Search(QStringLiteral("("), {false, false, true}).isValid());
  }

  void replacementTakesTheGroups_data() {
    QTest::addColumn<bool>("regularExpression");
    QTest::addColumn<QString>("after");
    QTest::addColumn<QString>("replaced");
    QTest::newRow("groups") << true << QStringLiteral("\\2 у \\1") << QStringLiteral("here у me");
    QTest::newRow("a backslash") << true << QStringLiteral("\\\\1") << QStringLiteral("\\1");
    QTest::newRow("two digits only where the group exists") << true << QStringLiteral("\\12") << QStringLiteral("me2");
    QTest::newRow("plain text kept as it is") << false << QStringLiteral("\\2") << QStringLiteral("\\2");
  }
  void replacementTakesTheGroups() {
    QFETCH(bool, regularExpression);
    QFETCH(QString, after);
    QFETCH(QString, replaced);
    const QString pattern = regularExpression ? QStringLiteral("(\\w+)@(\\w+)") : QStringLiteral("me@here");
    const Search search(pattern, {false, false, regularExpression});
    const QString text = QStringLiteral("me@here");
    QCOMPARE(search.replacement(search.forward(text, 0), after), replaced);
  }

  void linePlacesAreRead_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("place");  // "line:column", or empty when refused
    QTest::newRow("a line") << QStringLiteral("12") << QStringLiteral("12:1");
    QTest::newRow("line and column, spaced") << QStringLiteral(" 3 : 4 ") << QStringLiteral("3:4");
    QTest::newRow("line 0") << QStringLiteral("0") << QString();
    QTest::newRow("a word") << QStringLiteral("abc") << QString();
    QTest::newRow("three parts") << QStringLiteral("1:2:3") << QString();
    QTest::newRow("no column after the colon") << QStringLiteral("5:") << QString();
    QTest::newRow("nothing") << QString() << QString();
  }
  void linePlacesAreRead() {
    QFETCH(QString, typed);
    QFETCH(QString, place);
    const auto read = parseLinePlace(typed);
    QCOMPARE(read ? QStringLiteral("%1:%2").arg(read->line).arg(read->column) : QString(), place);
  }

  // Hidden until Ctrl+F, which puts the focus in its field; Escape hides it and
  // gives the focus back to the editor.
  void ctrlFOpensTheBarAndEscapeClosesIt() {
    Window w;
    show(w, QStringLiteral("abc"));
    QVERIFY(!findBar(w).isVisible());
    QTest::keyClick(&w.source(), Qt::Key_F, Qt::ControlModifier);
    QVERIFY(findBar(w).isVisible());
    QVERIFY(field(w, "findText").hasFocus());
    QVERIFY(!field(w, "replaceText").isVisible());
    QTest::keyClick(&field(w, "findText"), Qt::Key_Escape);
    QVERIFY(!findBar(w).isVisible());
    QVERIFY(w.source().hasFocus());
    QCOMPARE(w.text(), QStringLiteral("abc"));
  }

  // Typing selects the first match from the caret; Enter, F3, Shift+Enter and
  // Shift+F3 step on and back, round the ends with a note; the count says which.
  void typingFindsAndKeysStepThroughTheMatches() {
    Window w;
    show(w, QStringLiteral("кот Кот\nКОТ"));
    QTest::keyClick(&w.source(), Qt::Key_F, Qt::ControlModifier);
    QLineEdit& find = field(w, "findText");
    QSignalSpy counted(&findBar(w), &FindBar::counted);
    typeInto(find, QStringLiteral("кот"));
    QVERIFY(counted.wait());
    QCOMPARE(selection(w), QStringLiteral("0-3"));
    QCOMPARE(label(w, "findCount"), QStringLiteral("1 из 3"));
    struct Step {
      Qt::Key key;
      Qt::KeyboardModifiers modifiers;
      QString selected;
      QString count;
      QString note;
    };
    const Step steps[] = {
        {Qt::Key_Return, Qt::NoModifier, QStringLiteral("4-7"), QStringLiteral("2 из 3"), QString()},
        {Qt::Key_F3, Qt::NoModifier, QStringLiteral("8-11"), QStringLiteral("3 из 3"), QString()},
        {Qt::Key_Return, Qt::NoModifier, QStringLiteral("0-3"), QStringLiteral("1 из 3"),
         QStringLiteral("Поиск продолжен с начала страницы")},
        {Qt::Key_Return, Qt::ShiftModifier, QStringLiteral("8-11"), QStringLiteral("3 из 3"),
         QStringLiteral("Поиск продолжен с конца страницы")},
        {Qt::Key_F3, Qt::ShiftModifier, QStringLiteral("4-7"), QStringLiteral("2 из 3"), QString()},
    };
    for (const Step& step : steps) {
      press(find, step.key, step.modifiers);
      QCOMPARE(selection(w), step.selected);
      QCOMPARE(label(w, "findCount"), step.count);
      QCOMPARE(label(w, "findNote"), step.note);
    }
    // F3 from the editor finds on with the bar's pattern.
    w.source().setFocus();
    press(w.source(), Qt::Key_F3);
    QCOMPARE(selection(w), QStringLiteral("8-11"));
    typeInto(find, QStringLiteral("ы"));
    QCOMPARE(label(w, "findCount"), QStringLiteral("Не найдено"));
    QCOMPARE(selection(w), QStringLiteral("8-11"));
    find.setText(QStringLiteral("("));
    w.form->findChild<QCheckBox*>(QStringLiteral("regularExpression"))->setChecked(true);
    QVERIFY(label(w, "findNote").startsWith(QStringLiteral("Ошибка в выражении: ")));
    QCOMPARE(w.text(), QStringLiteral("кот Кот\r\nКОТ"));
  }

  // A pattern emptied, or made a faulty expression, while the count of the one
  // before runs shows no count.
  void countOfAPatternGoneIsNotShown_data() {
    QTest::addColumn<bool>("expression");
    QTest::addColumn<QString>("then");
    QTest::newRow("emptied") << false << QString();
    QTest::newRow("faulty expression") << true << QStringLiteral("(");
  }
  void countOfAPatternGoneIsNotShown() {
    QFETCH(bool, expression);
    QFETCH(QString, then);
    Window w;
    show(w, QStringLiteral("кот кот"));
    QTest::keyClick(&w.source(), Qt::Key_F, Qt::ControlModifier);
    w.form->findChild<QCheckBox*>(QStringLiteral("regularExpression"))->setChecked(expression);
    QLineEdit& find = field(w, "findText");
    // No event is handled in between, so the count is still on its way.
    typeInto(find, QStringLiteral("к"));
    if (then.isEmpty()) {
      QTest::keyClick(&find, Qt::Key_Backspace);
    } else {
      typeInto(find, then);
    }
    QCOMPARE(find.text(), then.isEmpty() ? QString() : QStringLiteral("к") + then);
    QSignalSpy counted(&findBar(w), &FindBar::counted);
    QVERIFY(!counted.wait(300));
    QCOMPARE(label(w, "findCount"), QString());
  }

  // Replace all edits every match, a character the page cannot hold entering as
  // its reference (and found as it), and one Ctrl+Z takes all of it back.
  void replaceAllIsOneUndoStep() {
    Window w;
    show(w, QStringLiteral("a-b-c\n-"));
    QTest::keyClick(&w.source(), Qt::Key_H, Qt::ControlModifier);
    QVERIFY(field(w, "replaceText").isVisible());
    typeInto(field(w, "findText"), QStringLiteral("-"));
    typeInto(field(w, "replaceText"), QStringLiteral("⚙"));
    w.form->findChild<QPushButton*>(QStringLiteral("replaceAll"))->click();
    QCOMPARE(w.text(), QStringLiteral("a&#x2699;b&#x2699;c\r\n&#x2699;"));
    QCOMPARE(label(w, "findNote"), QStringLiteral("Заменено: 3"));
    QVERIFY(w.form->modified());
    // Such a character is found as its reference, as it was put in.
    field(w, "findText").clear();
    typeInto(field(w, "findText"), QStringLiteral("⚙"));
    QCOMPARE(w.source().textCursor().selectedText(), QStringLiteral("&#x2699;"));
    w.source().setFocus();
    QTest::keyClick(&w.source(), Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(w.text(), QStringLiteral("a-b-c\r\n-"));
  }

  // Enter in the replace field replaces the selected match and selects the next;
  // with no match selected it only finds one.
  void replaceTakesTheSelectedMatchThenFindsTheNext() {
    Window w;
    show(w, QStringLiteral("Да да ДА"));
    QTest::keyClick(&w.source(), Qt::Key_H, Qt::ControlModifier);
    typeInto(field(w, "findText"), QStringLiteral("да"));
    QCOMPARE(selection(w), QStringLiteral("0-2"));
    typeInto(field(w, "replaceText"), QStringLiteral("нет"));
    QTest::keyClick(&field(w, "replaceText"), Qt::Key_Return);
    QCOMPARE(w.text(), QStringLiteral("нет да ДА"));
    QCOMPARE(selection(w), QStringLiteral("4-6"));
    QTextCursor caret = w.source().textCursor();
    caret.setPosition(0);
    w.source().setTextCursor(caret);
    QTest::keyClick(&field(w, "replaceText"), Qt::Key_Return);
    QCOMPARE(w.text(), QStringLiteral("нет да ДА"));
    QCOMPARE(selection(w), QStringLiteral("4-6"));
  }

  // Ctrl+G asks for a line or line:column and puts the caret there, held to the
  // page; what is not a place keeps the bar open with a hint.
  void ctrlGMovesTheCaret_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("position");  // -1: the bar stays, the caret too
    QTest::newRow("a line") << QStringLiteral("2") << 4;
    QTest::newRow("line and column") << QStringLiteral("2:3") << 6;
    QTest::newRow("past the last line") << QStringLiteral("99") << 9;
    QTest::newRow("past the end of its line") << QStringLiteral("1:99") << 3;
    QTest::newRow("not a place") << QStringLiteral("x") << -1;
  }
  void ctrlGMovesTheCaret() {
    QFETCH(QString, typed);
    QFETCH(int, position);
    Window w;
    show(w, QStringLiteral("abc\ndefg\nhi"));
    auto& bar = *w.form->findChild<GoToLineBar*>();
    QVERIFY(!bar.isVisible());
    QTest::keyClick(&w.source(), Qt::Key_G, Qt::ControlModifier);
    QVERIFY(bar.isVisible());
    QLineEdit& place = field(w, "goToLineText");
    QCOMPARE(place.selectedText(), QStringLiteral("1"));
    typeInto(place, typed);
    QTest::keyClick(&place, Qt::Key_Return);
    if (position < 0) {
      QVERIFY(bar.isVisible());
      QVERIFY(!label(w, "goToLineNote").isEmpty());
      QCOMPARE(w.source().textCursor().position(), 0);
      return;
    }
    QVERIFY(!bar.isVisible());
    QVERIFY(w.source().hasFocus());
    QCOMPARE(w.source().textCursor().position(), position);
    QVERIFY(!w.source().textCursor().hasSelection());
  }
};

QTEST_MAIN(FindTest)
#include "test_find.moc"
