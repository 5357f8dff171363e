// Highlighting of the source: the formats at known places of a page, their following
// the edits, a large page highlighted where it is shown first, a page on one line
// highlighted where it is shown at no layout of its own, and nothing of it reaching
// the text, the undo history or the modified state.

#include <QAbstractTextDocumentLayout>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTextBlock>
#include <QTextLayout>

#include <cmath>

#include "window_fixture.h"
#include "wmlui/highlighter.h"
#include "wmlui/livecheck.h"

using namespace wml::ui;
using namespace wml::ui::testing;

namespace {

using Kind = Highlighter::Kind;

// A page in its stored form: a prolog, a document type over two lines, a comment
// over two lines, attributes, references and variables.
const QByteArray kPage =
    "<?xml version=\"1.0\"?>\r\n"
    "<!DOCTYPE wml PUBLIC \"-//WAPFORUM//DTD WML 1.1//EN\"\r\n"
    " \"http://www.wapforum.org/DTD/wml_1.1.xml\">\r\n"
    "<wml>\r\n"
    "<!-- the first card\r\n"
    "  holds the title -->\r\n"
    "<card id=\"main\" title='$(title:e)'>\r\n"
    "<p align=\"center\">&#x263A; &amp; $name $$ costs &#x0446;&#x0435;&#x043D;&#x0430;</p>\r\n"
    "<p><a href=\"#next\" title=\"a &amp; $(x)\">next</a> 5 < 6</p>\r\n"
    "</card>\r\n"
    "</wml>\r\n";

Highlighter& highlighterOf(const Window& w) { return *w.form->findChild<Highlighter*>(); }

// The format the layout of `block` gives the character at `column`; none when unformatted.
std::optional<QTextCharFormat> formatAt(const QTextBlock& block, int column) {
  for (const QTextLayout::FormatRange& r : block.layout()->formats()) {
    if (r.start <= column && column < r.start + r.length) return r.format;
  }
  return std::nullopt;
}

// The kind whose format the character has, or none.
std::optional<Kind> kindAt(const Highlighter& h, const QTextBlock& block, int column) {
  const auto format = formatAt(block, column);
  if (!format) return std::nullopt;
  for (int k = 0; k <= static_cast<int>(Kind::Variable); ++k) {
    if (h.format(static_cast<Kind>(k)) == *format) return static_cast<Kind>(k);
  }
  return std::nullopt;
}

// Every character of `token`, found on line `line`, has the format of `kind` (or none).
void expectToken(const Window& w, int line, const QString& token, std::optional<Kind> kind) {
  const QTextBlock block = w.source().document()->findBlockByNumber(line);
  const int column = static_cast<int>(block.text().indexOf(token));
  QVERIFY2(column >= 0, qPrintable(token));
  for (int c = column; c < column + token.size(); ++c) {
    QVERIFY2(kindAt(highlighterOf(w), block, c) == kind, qPrintable(QStringLiteral("%1 at %2").arg(token).arg(c)));
  }
}

// A page of `cards` cards on one line, as generated pages come, and its text.
QByteArray oneLinePage(int cards) {
  QByteArray page = "<wml>";
  for (int card = 0; card < cards; ++card) page += "<card id=\"c" + QByteArray::number(card) + "\"><p>$x</p></card>";
  return page + "</wml>";
}

// The columns from the first character with a format to the last one's end.
int formattedExtent(const QTextBlock& block) {
  const QList<QTextLayout::FormatRange> formats = block.layout()->formats();
  if (formats.isEmpty()) return 0;
  int from = formats.front().start;
  int to = 0;
  for (const QTextLayout::FormatRange& r : formats) {
    from = std::min(from, r.start);
    to = std::max(to, r.start + r.length);
  }
  return to - from;
}

// How often the widget lays its text out again for one letter typed at the caret
// and painted, as the document layout reports each new layout.
int layoutsForAKeystroke(const Window& w) {
  QAbstractTextDocumentLayout& layout = *w.source().document()->documentLayout();
  QSignalSpy blocks(&layout, &QAbstractTextDocumentLayout::updateBlock);
  QSignalSpy areas(&layout, &QAbstractTextDocumentLayout::update);
  w.type(QStringLiteral("x"));
  w.source().viewport()->repaint();
  return static_cast<int>(blocks.size() + areas.size());
}

// The contrast of two colours as WCAG defines it, from 1 to 21.
double contrast(const QColor& a, const QColor& b) {
  const auto luminance = [](const QColor& c) {
    const auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
  };
  const double la = luminance(a);
  const double lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// A checker that finds one fault, at the start of the second line.
wml::deck::Report markFirstLine(std::string_view, const wml::deck::CheckOptions&) {
  wml::deck::Report report;
  report.diagnostics.push_back({{}, wml::deck::Severity::Error, {2, 1, 0}, "a mark"});
  return report;
}

// The text, undo history and modified state a script of edits leaves, step by step,
// the edits made at `position`.
QStringList history(const Window& w, int position) {
  QTextDocument& doc = *w.source().document();
  QStringList steps;
  const auto record = [&] {
    steps << QStringLiteral("%1|undo %2|redo %3|modified %4|%5")
                 .arg(w.text())
                 .arg(doc.availableUndoSteps())
                 .arg(doc.availableRedoSteps())
                 .arg(w.form->modified())
                 .arg(doc.isModified());
  };
  record();
  QTextCursor start(&doc);
  start.setPosition(position);
  w.source().setTextCursor(start);
  w.type(QStringLiteral("<!-- x"));
  idle();
  record();
  QTest::keyClick(&w.source(), Qt::Key_Return);
  w.type(QStringLiteral("$(y) -->"));
  idle();
  record();
  while (doc.isUndoAvailable()) {
    doc.undo();
    idle();
    record();
  }
  doc.redo();
  idle();
  record();
  return steps;
}

}  // namespace

class HighlightingTest : public QObject {
  Q_OBJECT

private slots:
  // Each kind of markup carries its own format over exactly its characters, a
  // comment and the document type over their two lines, and text none.
  void markupCarriesTheFormatOfItsKind() {
    const TempFolder folder;
    Window w;
    QVERIFY(w.start());
    QVERIFY(!openPage(w, folder, kPage).isEmpty());
    QTRY_VERIFY(highlighterOf(w).complete());
    struct Row {
      int line;
      QString token;
      std::optional<Kind> kind;
    };
    const Row rows[] = {
        {0, QStringLiteral("<?xml version=\"1.0\"?>"), Kind::Prolog},
        {1, QStringLiteral("<!DOCTYPE wml PUBLIC"), Kind::Doctype},
        {2, QStringLiteral("\"http://www.wapforum.org/DTD/wml_1.1.xml\">"), Kind::Doctype},
        {3, QStringLiteral("<"), Kind::Tag},
        {3, QStringLiteral("wml"), Kind::TagName},
        {4, QStringLiteral("<!-- the first card"), Kind::Comment},
        {5, QStringLiteral("  holds the title -->"), Kind::Comment},
        {6, QStringLiteral("card"), Kind::TagName},
        {6, QStringLiteral("id"), Kind::AttributeName},
        {6, QStringLiteral("\"main\""), Kind::AttributeValue},
        {6, QStringLiteral("$(title:e)"), Kind::Variable},
        {6, QStringLiteral("'"), Kind::AttributeValue},
        {6, QStringLiteral(">"), Kind::Tag},
        {7, QStringLiteral("&#x263A;"), Kind::Reference},
        {7, QStringLiteral("&amp;"), Kind::Reference},
        {7, QStringLiteral("$name"), Kind::Variable},
        {7, QStringLiteral("$$"), Kind::Variable},
        {7, QStringLiteral(" costs цена"), std::nullopt},
        {7, QStringLiteral("</"), Kind::Tag},
        {8, QStringLiteral("href"), Kind::AttributeName},
        {8, QStringLiteral("\"a "), Kind::AttributeValue},
        {8, QStringLiteral("&amp;"), Kind::Reference},
        {8, QStringLiteral("$(x)"), Kind::Variable},
        {8, QStringLiteral("\"#next\""), Kind::AttributeValue},
        {8, QStringLiteral(" 5 < 6"), std::nullopt},
        {10, QStringLiteral("wml"), Kind::TagName},
    };
    for (const Row& row : rows) expectToken(w, row.line, row.token, row.kind);
  }

  // Every kind reads well on the editor's background, light or dark: its colour
  // against the base has at least the contrast body text needs.
  void coloursAreReadableOnLightAndDarkBackgrounds() {
    Window w;
    QVERIFY(w.start());
    const QColor bases[] = {Qt::white, QColor("#f0f0f0"), QColor("#1e1e1e"), Qt::black};
    for (const QColor& base : bases) {
      QPalette palette = w.source().palette();
      palette.setColor(QPalette::Base, base);
      w.source().setPalette(palette);
      for (int k = 0; k <= static_cast<int>(Kind::Variable); ++k) {
        const QColor colour = highlighterOf(w).format(static_cast<Kind>(k)).foreground().color();
        QVERIFY2(contrast(colour, base) >= 4.5,
                 qPrintable(QStringLiteral("kind %1 on %2: %3").arg(k).arg(base.name()).arg(contrast(colour, base))));
      }
    }
  }

  // Typing a comment's opening turns the lines after it into comment up to its
  // end; undoing it gives them back their markup.
  void anEditRehighlightsTheLinesItChanges() {
    const TempFolder folder;
    Window w;
    QVERIFY(w.start());
    QVERIFY(!openPage(w, folder, kPage).isEmpty());
    QTRY_VERIFY(highlighterOf(w).complete());
    w.source().setTextCursor(QTextCursor(w.source().document()->findBlockByNumber(3)));
    w.type(QStringLiteral("<!--"));
    QTRY_VERIFY(highlighterOf(w).complete());
    expectToken(w, 3, QStringLiteral("<!--<wml>"), Kind::Comment);
    expectToken(w, 5, QStringLiteral("holds the title -->"), Kind::Comment);
    expectToken(w, 6, QStringLiteral("card"), Kind::TagName);
    w.source().document()->undo();
    QTRY_VERIFY(highlighterOf(w).complete());
    expectToken(w, 3, QStringLiteral("wml"), Kind::TagName);

    // Opening a comment that nothing closes reaches the last line.
    w.source().setTextCursor(QTextCursor(w.source().document()->findBlockByNumber(6)));
    w.type(QStringLiteral("<!--"));
    QTRY_VERIFY(highlighterOf(w).complete());
    expectToken(w, 10, QStringLiteral("</wml>"), Kind::Comment);
  }

  // A large page is highlighted where it is shown before the rest: the lines on
  // screen at once, the end of the page as soon as it is scrolled to.
  void aLargePageIsHighlightedWhereShownFirst() {
    const TempFolder folder;
    Window w;
    QVERIFY(w.start());
    QByteArray page = "<wml>\r\n";
    for (int card = 0; card < 20000; ++card)
      page += "<card id=\"c" + QByteArray::number(card) + "\"><p>$x</p></card>\r\n";
    page += "</wml>\r\n";
    QVERIFY(!openPage(w, folder, page).isEmpty());
    w.source().viewport()->repaint();
    QVERIFY(!highlighterOf(w).complete());
    expectToken(w, 1, QStringLiteral("card"), Kind::TagName);
    QScrollBar& bar = *w.source().verticalScrollBar();
    bar.setValue(bar.maximum());
    w.source().viewport()->repaint();
    QVERIFY(!highlighterOf(w).complete());
    expectToken(w, 20000, QStringLiteral("$x"), Kind::Variable);
    QTRY_VERIFY_WITH_TIMEOUT(highlighterOf(w).complete(), 20000);
    expectToken(w, 10000, QStringLiteral("id"), Kind::AttributeName);
  }

  // A page on one line carries formats around the part in view only: a keystroke in
  // its middle lays the line out once, as it does without highlighting, and the
  // characters at the caret are highlighted; the end of the line once scrolled to.
  void aPageOnOneLineIsHighlightedWhereShownAtNoLayoutOfItsOwn() {
    const QByteArray page = oneLinePage(4000);
    const auto typeInMiddle = [&](Window& w, const TempFolder& folder) {
      if (openPage(w, folder, page).isEmpty()) return -1;
      // Before a card's tag, so the letter typed is text.
      QTextCursor middle(w.source().document());
      middle.setPosition(static_cast<int>(page.indexOf("<card", page.size() / 2)));
      w.source().setTextCursor(middle);
      w.source().viewport()->repaint();
      idle();
      return layoutsForAKeystroke(w);
    };
    const TempFolder folder;
    Window plain;
    QVERIFY(plain.start());
    delete plain.form->findChild<Highlighter*>();
    delete plain.form->findChild<LiveCheck*>();
    Window w;
    QVERIFY(w.start());
    const int plainLayouts = typeInMiddle(plain, folder);
    QVERIFY(plainLayouts >= 1);
    QCOMPARE(typeInMiddle(w, folder), plainLayouts);

    const QTextBlock line = w.source().document()->firstBlock();
    QVERIFY(formattedExtent(line) > 0);
    QVERIFY2(formattedExtent(line) < line.length() / 10, qPrintable(QString::number(formattedExtent(line))));
    const int card = static_cast<int>(line.text().indexOf(QStringLiteral("card"), w.source().textCursor().position()));
    QCOMPARE(kindAt(highlighterOf(w), line, card), Kind::TagName);

    QScrollBar& bar = *w.source().verticalScrollBar();
    bar.setValue(bar.maximum());
    const int end = static_cast<int>(line.text().lastIndexOf(QStringLiteral("wml")));
    QTRY_COMPARE(kindAt(highlighterOf(w), line, end), Kind::TagName);
    QVERIFY(formattedExtent(line) < line.length() / 10);
    QVERIFY(!kindAt(highlighterOf(w), line, card));
  }

  // Highlighting and marks are purely visual: the same edits and undos give the same
  // text, undo steps and modified states with them as without them.
  // So on a page of lines and on a page on one line.
  void editsAndUndosAreTheSameWithAndWithoutHighlighting() {
    struct Row {
      QByteArray page;
      QByteArray at;    // the edits go before its first occurrence
      bool pastMiddle;  // past the middle of the page
    };
    const QByteArray oneLine = oneLinePage(4000);
    const Row rows[] = {{kPage, "<wml>", false}, {oneLine, "<card", true}};
    for (const Row& row : rows) {
      const TempFolder folder;
      Window plain;
      QVERIFY(plain.start());
      delete plain.form->findChild<Highlighter*>();
      delete plain.form->findChild<LiveCheck*>();
      QVERIFY(!openPage(plain, folder, row.page).isEmpty());

      Window aided;
      QVERIFY(aided.start());
      aided.form->findChild<LiveCheck*>()->setChecker(markFirstLine);
      QVERIFY(!openPage(aided, folder, row.page).isEmpty());
      const QString raw = aided.source().document()->toRawText();
      const int position =
          static_cast<int>(raw.indexOf(QString::fromLatin1(row.at), row.pastMiddle ? raw.size() / 2 : 0));
      QVERIFY(position >= 0);
      const QStringList steps = history(aided, position);
      QCOMPARE(steps, history(plain, position));
      QVERIFY(steps.size() > 3);
    }
  }

  // A saved page stays unchanged while it is highlighted all over again (for a new
  // palette) and marked: no change notification, no undo step; so too a page on one
  // line, whose formats follow once the view has rested.
  void highlightingAndMarksLeaveASavedPageUnchanged() {
    struct Row {
      QByteArray page;
      int line;  // where "wml" is a tag's name
    };
    const Row rows[] = {{kPage, 3}, {oneLinePage(4000), 0}};
    for (const Row& row : rows) {
      const TempFolder folder;
      Window w;
      QVERIFY(w.start());
      auto& check = *w.form->findChild<LiveCheck*>();
      check.setChecker(markFirstLine);
      QVERIFY(!openPage(w, folder, row.page).isEmpty());
      w.saveAs(folder.path(QStringLiteral("saved.wml")));
      QVERIFY(!w.form->modified());
      QTextDocument& doc = *w.source().document();
      const int undoSteps = doc.availableUndoSteps();
      const bool docModified = doc.isModified();
      int notifications = 0;
      const auto changed = connect(&w.source(), &QPlainTextEdit::textChanged, this, [&] { ++notifications; });
      const auto contents = connect(&doc, &QTextDocument::contentsChange, this, [&] { ++notifications; });

      QPalette dark = w.source().palette();
      dark.setColor(QPalette::Base, Qt::black);
      dark.setColor(QPalette::Text, Qt::white);
      w.source().setPalette(dark);
      QVERIFY(!highlighterOf(w).complete());
      QSignalSpy marked(&check, &LiveCheck::checked);
      check.checkNow();
      QTRY_VERIFY(highlighterOf(w).complete());
      QTRY_VERIFY(!marked.isEmpty());
      QVERIFY(!w.source().extraSelections().isEmpty());
      const QTextBlock line = doc.findBlockByNumber(row.line);
      const int name = static_cast<int>(line.text().indexOf(QStringLiteral("wml")));
      QTRY_COMPARE(kindAt(highlighterOf(w), line, name), Kind::TagName);
      expectToken(w, row.line, QStringLiteral("wml"), Kind::TagName);
      idle();

      QCOMPARE(notifications, 0);
      QVERIFY(!w.form->modified());
      QVERIFY(!w.saveEnabled());
      QCOMPARE(doc.availableUndoSteps(), undoSteps);
      QCOMPARE(doc.isModified(), docModified);
      disconnect(changed);
      disconnect(contents);
    }
  }
};

QTEST_MAIN(HighlightingTest)
#include "test_highlighting.moc"
