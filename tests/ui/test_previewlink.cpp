// The preview beside the editor: where a click in the preview lands in the source,
// the preview program started once on the page or on a copy that follows the text,
// and the caret sent to the place the preview names.

#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QtTest>

#include <sys/stat.h>

#include <string>

#include "wmlcore/pagefile.h"
#include "wmlpreview/layout.h"
#include "wmlpreview/previewwindow.h"
#include "wmlui/previewlink.h"
#include "wmlui/sourceedit.h"

using namespace wml::ui;

namespace {

const QByteArray kDeck =
    "<?xml version=\"1.0\"?>\n"
    "<!DOCTYPE wml PUBLIC \"-//WAPFORUM//DTD WML 1.1//EN\" \"http://www.wapforum.org/DTD/wml_1.1.xml\">\n"
    "<wml><card id=\"one\"><p>\n"
    "  go <a href=\"#two\">Two</a></p>\n"
    "<p>x</p><p>y</p></card><card id=\"two\"><p>2</p></card></wml>\n";

QByteArray readAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

mode_t modeOf(const QString& path) {
  struct stat st {};
  return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 0777 : 0;
}

// A stand-in for the preview program: it notes its arguments and what it is told,
// and names line 2, column 3 as a click would.
QString fakePreview(const QTemporaryDir& dir) {
  const QString path = dir.filePath(QStringLiteral("preview"));
  QFile script(path);
  if (!script.open(QIODevice::WriteOnly)) return {};
  script.write("#!/bin/sh\necho \"$@\" >>\"$0.args\"\necho 2:3\nexec cat >>\"$0.input\"\n");
  script.close();
  script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  return path;
}

}  // namespace

class PreviewLinkTest : public QObject {
  Q_OBJECT

private slots:
  // A click on a link names the link's "<"; one beside every element names its card's.
  void aClickInThePreviewNamesTheSourceOfWhatItHit() {
    QTemporaryDir dir;
    const QString page = dir.filePath(QStringLiteral("a.wml"));
    wml::write_page(page.toStdString(), kDeck.toStdString());
    wml::preview::PreviewWindow w(page, {});
    QSignalSpy clicked(&w, &wml::preview::PreviewWindow::sourceClicked);
    const wml::preview::Screen screen = wml::preview::layout(w.agent());
    const int cw = screen.font.cell_width;
    const int lh = screen.font.line_height;
    // The first row below the title: "go [Two]", the link from the fourth cell.
    w.click(20 * cw, lh + 3);
    w.click(4 * cw + 2, lh + 3);
    QCOMPARE(clicked.size(), 2);
    QCOMPARE(clicked[0], (QList<QVariant>{3, 6}));
    QCOMPARE(clicked[1], (QList<QVariant>{4, 6}));
  }

  // Line and column from 1 to a caret; past a line's end or the text's, its end.
  void aPlaceGoesToItsCaret_data() {
    QTest::addColumn<int>("line");
    QTest::addColumn<int>("column");
    QTest::addColumn<int>("caret");
    QTest::newRow("first character") << 1 << 1 << 0;
    QTest::newRow("inside the second line") << 2 << 3 << 6;
    QTest::newRow("past the end of a line") << 1 << 40 << 3;
    QTest::newRow("past the last line") << 9 << 2 << 10;
    QTest::newRow("nought") << 0 << 0 << 0;
  }
  void aPlaceGoesToItsCaret() {
    QFETCH(int, line);
    QFETCH(int, column);
    QFETCH(int, caret);
    QPlainTextEdit source;
    source.setPlainText(
        QStringLiteral("abc\nd\xe9"
                       "fg\nhi"));
    placeCaretAt(source, line, column);
    QCOMPARE(source.textCursor().position(), caret);
  }

  // A page never saved is previewed from a private copy in its stored form, which
  // follows the text; F5 again raises the preview, and the caret goes where it says.
  void aPageNeverSavedIsPreviewedFromACopyThatFollowsIt() {
    QTemporaryDir dir;
    const QString program = fakePreview(dir);
    QWidget window;
    SourceEdit source(&window);
    WidgetEditor editor(source);
    editor.setText("<wml>\r\n<card>\xe6</card></wml>");
    QString page;
    QStringList failures;
    PreviewLink link(
        window, source, program, [&] { return editor.text(); }, [&] { return page; },
        [&](const QString& why) { failures << why; });
    connect(&source, &QPlainTextEdit::textChanged, &link, &PreviewLink::changed);
    link.show();
    const QString copy = link.shownFile();
    QCOMPARE(readAll(copy), QByteArray("<wml>\r\n<card>&#x0436;</card></wml>"));
    QCOMPARE(modeOf(copy), mode_t{0600});
    QCOMPARE(modeOf(QFileInfo(copy).path()), mode_t{0700});
    QTRY_COMPARE(readAll(program + ".args"), "--positions " + QFile::encodeName(copy) + "\n");
    QTRY_COMPARE(source.textCursor().position(), source.document()->findBlockByNumber(1).position() + 2);

    editor.setText("<wml/>");
    QTRY_COMPARE(readAll(copy), QByteArray("<wml/>"));
    link.show();
    QTRY_COMPARE(readAll(program + ".input").count("raise "), 2);
    QCOMPARE(readAll(program + ".args").count("--positions"), 1);

    // Once the page has a file, the preview is started again on it.
    page = dir.filePath(QStringLiteral("saved.wml"));
    link.show();
    QCOMPARE(link.shownFile(), page);
    QTRY_COMPARE(readAll(program + ".args").count("--positions"), 2);
    QVERIFY(readAll(program + ".args").endsWith("--positions " + QFile::encodeName(page) + "\n"));
    QVERIFY(failures.isEmpty());
  }

  // A preview program that is missing is told, and nothing is shown.
  void aMissingPreviewProgramIsTold() {
    QWidget window;
    QPlainTextEdit source(&window);
    QStringList failures;
    PreviewLink link(
        window, source, QStringLiteral("/nonexistent/wmlview"), [] { return std::string(); },
        [] { return QStringLiteral("/tmp/a.wml"); }, [&](const QString& why) { failures << why; });
    link.show();
    QTRY_COMPARE(failures.size(), 1);
    QVERIFY(failures.constFirst().startsWith(QStringLiteral("Просмотр не запущен")));
    QVERIFY(link.shownFile().isEmpty());
  }
};

QTEST_MAIN(PreviewLinkTest)
#include "test_previewlink.moc"
