// The Editor operations over the window's text control: the exact Windows-1251
// text, positions that count CR LF as two, and what may enter the widget.

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QMimeData>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QTest>
#include <QTextDocument>
#include <QVBoxLayout>

#include "wmlcore/editor.h"
#include "wmlcore/templates.h"
#include "wmlui/sourceedit.h"

using wml::StringEditor;
using wml::ui::SourceEdit;
using wml::ui::WidgetEditor;

class SourceEditTest : public QObject {
  Q_OBJECT

private:
  struct Fixture {
    SourceEdit widget;
    WidgetEditor editor{widget};
    int changes = 0;
    Fixture() {
      editor.setChangeHandler([this] { ++changes; });
      widget.resize(300, 200);
    }
  };

private slots:
  // Every byte a page may hold, 0xA0 and 0x98 included, comes back out unchanged.
  void everyByteSurvivesTheWidget() {
    Fixture f;
    std::string all;
    for (int b = 1; b < 256; ++b) {
      if (b != '\r' && b != '\n') all += static_cast<char>(b);
    }
    all += "\r\nend";
    f.editor.setTextCrLf(all);
    QCOMPARE(f.editor.text(), all);
  }

  // A text set with any line breaks holds each as CR LF, and set into an empty
  // editor it starts a fresh undo history: a loaded page is not an undoable step.
  void settingIntoEmptyEditorNotifiesOnceWithFreshHistory() {
    Fixture f;
    f.editor.setTextCrLf("");
    QCOMPARE(f.changes, 0);
    f.editor.setTextCrLf("a\nb\rc\n\rd");
    QCOMPARE(f.editor.text(), std::string("a\r\nb\r\nc\r\n\r\nd"));
    QCOMPARE(f.changes, 1);
    QVERIFY(!f.widget.document()->isUndoAvailable());
  }

  // Replacing with the same text changes nothing; a different one notifies once,
  // keeps the scroll position and can be undone.
  void replacingAppliesOnlyTheDifferenceOnce() {
    Fixture f;
    std::string page;
    for (int i = 0; i < 400; ++i) page += "line " + std::to_string(i) + "\r\n";
    f.editor.setTextCrLf(page);
    f.widget.show();
    QCoreApplication::processEvents();
    f.widget.verticalScrollBar()->setValue(200);
    f.changes = 0;
    f.editor.setText(page);
    QCOMPARE(f.changes, 0);

    std::string changed = page;
    changed.replace(changed.find("line 300"), 8, "row\r\n300");
    f.editor.setText(changed);
    QCOMPARE(f.changes, 1);
    QCOMPARE(f.editor.text(), changed);
    QCOMPARE(f.widget.verticalScrollBar()->value(), 200);
    f.widget.undo();
    QCOMPARE(f.editor.text(), page);
  }

  // Clearing is silent: loading clears before it converts.
  void clearingRaisesNoNotification() {
    Fixture f;
    f.editor.setTextCrLf("abc");
    f.changes = 0;
    f.editor.clear();
    QCOMPARE(f.editor.text(), std::string());
    QCOMPARE(f.changes, 0);
  }

  // Each position of the document text, CR LF counted as two, is where the caret goes.
  void caretPositionsCountCrLfAsTwo() {
    Fixture f;
    const std::string text = "ab\r\n\r\ncd\r\ne";
    f.editor.setTextCrLf(text);
    for (std::size_t pos = 0; pos <= text.size(); ++pos) {
      f.editor.setCaret(pos);
      // Between CR and LF the caret can only stand before the break.
      const bool insideBreak = pos > 0 && text[pos - 1] == '\r';
      QCOMPARE(f.editor.selStart(), insideBreak ? pos - 1 : pos);
    }
    QTextCursor cursor = f.widget.textCursor();
    cursor.setPosition(7);  // "d" in widget units: document position 9
    cursor.setPosition(4, QTextCursor::KeepAnchor);
    f.widget.setTextCursor(cursor);
    QCOMPARE(f.editor.selStart(), std::size_t{6});
  }

  // The widget editor behaves as the plain-string editor of the core, operation by
  // operation, in seeded random trials.
  void matchesThePlainStringEditor() {
    const std::string_view pieces[] = {"a", "я", "\r\n", "<br/>", " ", "\t", "\xA0", "Ё"};
    Fixture f;
    StringEditor oracle;
    QRandomGenerator rng(1251);
    for (int trial = 0; trial < 300; ++trial) {
      std::string t;
      const int n = rng.bounded(12);
      for (int i = 0; i < n; ++i) t += pieces[rng.bounded(8)];
      const int kind = rng.bounded(3);
      if (kind == 0) {
        f.editor.setText(t);
        oracle.setText(t);
      } else if (kind == 1) {
        const std::size_t pos = static_cast<std::size_t>(rng.bounded(static_cast<int>(oracle.text().size()) + 1));
        // Both editors agree on where a caret inside a CR LF can stand.
        f.editor.setCaret(pos);
        oracle.setCaret(f.editor.selStart());
        wml::ins_text(f.editor, wml::kBreakTemplate);
        wml::ins_text(oracle, wml::kBreakTemplate);
      } else {
        f.editor.setTextCrLf(t);
        oracle.setTextCrLf(t);
      }
      QCOMPARE(f.editor.text(), oracle.text());
      if (kind == 1) QCOMPARE(f.editor.selStart(), oracle.selStart());
      oracle.setCaret(f.editor.selStart());
    }
  }

  void pastedTextEntersAsWindows1251_data() {
    QTest::addColumn<QString>("pasted");
    QTest::addColumn<QByteArray>("held");
    QTest::newRow("every kind of line break")
        << QStringLiteral("a\r\nb\rc\nd\u2028e\u2029f") << QByteArray("a\r\nb\r\nc\r\nd\r\ne\r\nf");
    QTest::newRow("Russian stays letters") << QStringLiteral("Привет") << QByteArray("\xCF\xF0\xE8\xE2\xE5\xF2");
    QTest::newRow("foreign letters become references") << QStringLiteral("中€😀") << QByteArray("&#x4E2D;\x88&#x1F600;");
    QTest::newRow("tabs stay") << QStringLiteral("a\tb") << QByteArray("a\tb");
  }

  // Pasted and dropped text is made enterable: no break kind or character is lost.
  void pastedTextEntersAsWindows1251() {
    QFETCH(QString, pasted);
    QFETCH(QByteArray, held);
    Fixture f;
    QApplication::clipboard()->setText(pasted);
    f.widget.paste();
    QCOMPARE(QByteArray::fromStdString(f.editor.text()), held);
  }

  // A typed character outside Windows-1251 is shown as the reference that is saved.
  void typedForeignCharacterBecomesItsReference() {
    Fixture f;
    f.widget.show();
    QTest::keyClicks(&f.widget, QStringLiteral("a"));
    for (const QString& typed : {QStringLiteral("中"), QStringLiteral("😀")}) {
      QKeyEvent key(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, typed);
      QApplication::sendEvent(&f.widget, &key);
    }
    QCOMPARE(f.editor.text(), std::string("a&#x4E2D;&#x1F600;"));
    QVERIFY(f.changes > 0);
  }

  // Every Enter, Shift+Enter too, is one CR LF line break, never a character of
  // its own that the page would hold as a reference.
  void everyEnterIsOneLineBreak() {
    Fixture f;
    f.widget.show();
    QTest::keyClicks(&f.widget, QStringLiteral("a"));
    QTest::keyClick(&f.widget, Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClicks(&f.widget, QStringLiteral("b"));
    QTest::keyClick(&f.widget, Qt::Key_Enter, Qt::KeypadModifier | Qt::ShiftModifier);
    QTest::keyClick(&f.widget, Qt::Key_Return);
    QCOMPARE(f.editor.text(), std::string("a\r\nb\r\n\r\n"));
    QCOMPARE(f.editor.selStart(), std::size_t{8});
  }

  // Tab and Shift+Tab type nothing, and the focus stays in the editor though the
  // next control of the window would take it.
  void tabTypesNothingAndKeepsTheFocus() {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* source = new SourceEdit;
    layout->addWidget(source);
    layout->addWidget(new QLineEdit);
    const WidgetEditor editor(*source);
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    source->setFocus();
    QTest::keyClick(source, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), source);
    QTest::keyClick(source, Qt::Key_Backtab, Qt::ShiftModifier);
    QCOMPARE(QApplication::focusWidget(), source);
    QCOMPARE(editor.text(), std::string());
  }
};

QTEST_MAIN(SourceEditTest)
#include "test_sourceedit.moc"
