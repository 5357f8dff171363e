// The usual keys of a text editor and what comes without a menu item: the file
// commands' keys gated as their items are, redo, a page dropped on the window,
// Enter keeping the indentation, and the checker's marks stepped through and listed.

#include <QDockWidget>
#include <QMenu>
#include <QMimeData>
#include <QSignalSpy>
#include <QToolTip>
#include <QTreeView>
#include <QUrl>

#include "window_fixture.h"
#include "wmlcore/templates.h"
#include "wmlui/livecheck.h"

using namespace wml::ui;
using namespace wml::ui::testing;
using wml::deck::CheckOptions;
using wml::deck::Report;
using wml::deck::Severity;

namespace {

// Drops `data` on the editor as a drag from another program does.
void drop(const Window& w, QMimeData& data) {
  QWidget* viewport = w.source().viewport();
  const QPoint at = viewport->rect().center();
  QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(viewport, &enter);
  QDropEvent dropped(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(viewport, &dropped);
}

QString shownToolTip() { return QToolTip::isVisible() ? shownText(QToolTip::text()) : QString(); }

}  // namespace

class KeysTest : public QObject {
  Q_OBJECT

private slots:
  // Ctrl+S, Ctrl+Shift+S, Ctrl+O and Ctrl+N run Save, Save As, Open and New as
  // their menu items do: Save and Save As do nothing while the page is unchanged.
  // The menu items show no key of their own.
  void fileKeysRunTheGatedCommands() {
    TempFolder folder;
    Window w;
    QVERIFY(w.start());
    QWidget& source = w.source();
    QTest::keyClick(&source, Qt::Key_S, Qt::ControlModifier);
    QTest::keyClick(&source, Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(w.prompter->shown, QStringList());

    w.type(QStringLiteral("ё"));
    const QString page = folder.path(QStringLiteral("page.wml"));
    w.prompter->files = {page};
    QTest::keyClick(&source, Qt::Key_S, Qt::ControlModifier);
    QCOMPARE(w.prompter->shown, QStringList{QStringLiteral("save")});
    QCOMPARE(readBytes(page), QByteArray("&#x0451;"));
    QVERIFY(QFile::remove(page));
    QTest::keyClick(&source, Qt::Key_S, Qt::ControlModifier);
    QVERIFY(!QFile::exists(page));

    w.type(QStringLiteral("ж"));
    QTest::keyClick(&source, Qt::Key_S, Qt::ControlModifier);
    QCOMPARE(readBytes(page), QByteArray("&#x0451;&#x0436;"));
    QTest::keyClick(&source, Qt::Key_O, Qt::ControlModifier);
    QCOMPARE(w.prompter->shown.last(), QStringLiteral("open"));
    QTest::keyClick(&source, Qt::Key_N, Qt::ControlModifier);
    QCOMPARE(w.text().toStdString(), std::string(wml::kPrologTemplate.text));
    QVERIFY(w.form->documentName().isEmpty());

    for (QAction* item : w.form->findChild<QMenu*>(QStringLiteral("filemenu"))->actions()) {
      QCOMPARE(item->shortcut(), QKeySequence());
    }
  }

  // Ctrl+Y redoes what Ctrl+Z undid.
  void ctrlYRedoes() {
    Window w;
    QVERIFY(w.start());
    w.type(QStringLiteral("да"));
    QTest::keyClick(&w.source(), Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(w.text(), QString());
    QTest::keyClick(&w.source(), Qt::Key_Y, Qt::ControlModifier);
    QCOMPARE(w.text(), QStringLiteral("да"));
  }

  // A page dropped on the editor is opened as Open opens it; dropped text is still
  // text typed at the drop.
  void aDroppedPageOpensAsOpenDoes() {
    TempFolder folder;
    const QString page = folder.path(QStringLiteral("dropped.wml"));
    QVERIFY(writeBytes(page, "&#x041F;!"));
    Window w;
    QVERIFY(w.start());
    w.type(QStringLiteral("старое"));
    QMimeData file;
    file.setUrls({QUrl::fromLocalFile(page)});
    file.setText(page);
    drop(w, file);
    QCOMPARE(w.text(), QStringLiteral("П!"));
    QCOMPARE(w.form->documentName(), page);
    QCOMPARE(w.status(), page);
    QCOMPARE(w.prompter->shown, QStringList());

    QMimeData missing;
    missing.setUrls({QUrl::fromLocalFile(folder.path(QStringLiteral("gone.wml")))});
    drop(w, missing);
    QCOMPARE(w.prompter->errors, QStringList{QStringLiteral("File not found.")});
    QCOMPARE(w.text(), QStringLiteral("П!"));
  }

  // Enter starts the new line with the spaces and tabs that start the line it
  // breaks, as far as the caret.
  void enterKeepsTheIndentation_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("caret");
    QTest::addColumn<QString>("after");
    QTest::newRow("spaces") << QStringLiteral("  <p>") << 5 << QStringLiteral("  <p>\r\n  ");
    QTest::newRow("a tab and spaces") << QStringLiteral("\t <a>") << 5 << QStringLiteral("\t <a>\r\n\t ");
    QTest::newRow("none") << QStringLiteral("<p>") << 3 << QStringLiteral("<p>\r\n");
    QTest::newRow("caret inside the indentation") << QStringLiteral("    x") << 2 << QStringLiteral("  \r\n    x");
    QTest::newRow("in the middle of a line") << QStringLiteral("  ab") << 3 << QStringLiteral("  a\r\n  b");
  }
  void enterKeepsTheIndentation() {
    QFETCH(QString, line);
    QFETCH(int, caret);
    QFETCH(QString, after);
    Window w;
    QVERIFY(w.start());
    w.source().setPlainText(line);
    QTextCursor c = w.source().textCursor();
    c.setPosition(caret);
    w.source().setTextCursor(c);
    QTest::keyClick(&w.source(), Qt::Key_Return);
    QCOMPARE(w.text(), after);
    QTest::keyClick(&w.source(), Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(w.text(), line);
  }

  // F8 and Shift+F8 put the caret on the next and the previous mark, round the
  // ends of the page, and show its message at the caret; the list of marks is
  // hidden until its key, shows each mark's line and column, and activating a row
  // puts the caret on that mark.
  void marksAreSteppedThroughAndListed() {
    Window w;
    QVERIFY(w.start());
    w.source().setPlainText(QStringLiteral("<wml>\n  <card>\n<p>x</p>\n  </card>"));
    auto& check = *w.form->findChild<LiveCheck*>();
    check.setChecker([](std::string_view, const CheckOptions&) {
      Report report;
      report.diagnostics.push_back({{}, Severity::Error, {2, 3, 0}, "<card> needs an id"});
      report.diagnostics.push_back({{}, Severity::Warning, {3, 4, 0}, "a bare x"});
      return report;
    });
    QSignalSpy checked(&check, &LiveCheck::checked);
    check.checkNow();
    QVERIFY(checked.wait());
    const int card = 6 + 2;  // line 2, column 3
    const int x = 15 + 3;    // line 3, column 4
    struct Step {
      Qt::KeyboardModifiers modifiers;
      int caret;
      QString message;
    };
    const Step steps[] = {{Qt::NoModifier, card, QStringLiteral("<card> needs an id")},
                          {Qt::NoModifier, x, QStringLiteral("a bare x")},
                          {Qt::NoModifier, card, QStringLiteral("<card> needs an id")},
                          {Qt::ShiftModifier, x, QStringLiteral("a bare x")},
                          {Qt::ShiftModifier, card, QStringLiteral("<card> needs an id")}};
    for (const Step& step : steps) {
      QTest::keyClick(&w.source(), Qt::Key_F8, step.modifiers);
      QCOMPARE(w.source().textCursor().position(), step.caret);
      QCOMPARE(shownToolTip(), step.message);
    }
    QCOMPARE(w.status(), QString());

    auto& problems = *w.form->findChild<QDockWidget*>(QStringLiteral("problems"));
    QVERIFY(!problems.isVisible());
    QTest::keyClick(&w.source(), Qt::Key_M, Qt::ControlModifier | Qt::ShiftModifier);
    QVERIFY(problems.isVisible());
    auto& list = *problems.findChild<QTreeView*>(QStringLiteral("problemsList"));
    QVERIFY(list.hasFocus());
    QStringList rows;
    for (int row = 0; row < list.model()->rowCount(); ++row) {
      QStringList cells;
      for (int column = 0; column < list.model()->columnCount(); ++column) {
        cells << list.model()->index(row, column).data().toString();
      }
      rows << cells.join(u'|');
    }
    QCOMPARE(rows, (QStringList{QStringLiteral("2|3|ошибка|<card> needs an id"),
                                QStringLiteral("3|4|предупреждение|a bare x")}));
    list.setCurrentIndex(list.model()->index(1, 0));
    QTest::keyClick(&list, Qt::Key_Return);
    QCOMPARE(w.source().textCursor().position(), x);
    QVERIFY(w.source().hasFocus());
    // A line put in above moves the marks and their rows with it.
    QTextCursor top(w.source().document());
    top.insertText(QStringLiteral("\n"));
    QCOMPARE(list.model()->index(1, 0).data().toInt(), 4);
    QTest::keyClick(&w.source(), Qt::Key_M, Qt::ControlModifier | Qt::ShiftModifier);
    QVERIFY(!problems.isVisible());
  }
};

QTEST_MAIN(KeysTest)
#include "test_keys.moc"
