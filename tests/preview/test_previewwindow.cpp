// The preview window offscreen: its keys and clicks, its screen sizes, and the page
// file followed as it is saved.

#include <QAction>
#include <QDockWidget>
#include <QLabel>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "window_pages.h"
#include "wmlcore/pagefile.h"
#include "wmlpreview/layout.h"
#include "wmlpreview/previewwindow.h"
#include "wmlpreview/screenpaint.h"

using namespace wml::preview;
using windowtest::deck;
using windowtest::screenLine;

namespace {

const QByteArray kCards =
    "<card id=\"one\" title=\"One\"><p><input name=\"v\"/> <a href=\"#two\">Two</a></p></card>"
    "<card id=\"two\" title=\"Two\"><do type=\"accept\" label=\"Home\"><go href=\"#one\"/></do><p>v=$v</p></card>";

std::string cardId(const PreviewWindow& w) { return w.agent().state().history.back().second; }

}  // namespace

class PreviewWindowTest : public QObject, windowtest::PageFolder {
  Q_OBJECT

private slots:
  void init() { save(deck(kCards)); }

  // The phone's keys: arrows, Enter, the soft keys on F1 and F2, Backspace that
  // clears a field's last letter before it goes back.
  void keysDriveTheUserAgent() {
    PreviewWindow w(page(), {});
    QTest::keyClicks(&w, QStringLiteral("ab"));
    QTest::keyClick(&w, Qt::Key_Backspace);
    QCOMPARE(w.agent().variable("v"), std::string("a"));
    QTest::keyClick(&w, Qt::Key_Down);
    QTest::keyClick(&w, Qt::Key_Return);
    QCOMPARE(cardId(w), std::string("two"));
    QCOMPARE(w.findChild<QLabel*>(QStringLiteral("card"))->text(), QStringLiteral("Card: #two"));
    QTest::keyClick(&w, Qt::Key_F1);
    QCOMPARE(cardId(w), std::string("one"));
    QTest::keyClick(&w, Qt::Key_Up);
    QTest::keyClick(&w, Qt::Key_Backspace);  // the field's "a"
    QTest::keyClick(&w, Qt::Key_Backspace);  // back to two
    QCOMPARE(cardId(w), std::string("two"));
    QCOMPARE(w.agent().variable("v"), std::string());
  }

  // The mouse reaches links and soft keys, at any magnification.
  void clicksFollowLinksAndPressSoftKeys() {
    PreviewWindow w(page(), {});
    w.show();
    QWidget* phone = w.findChild<QWidget*>(QStringLiteral("phone"));
    QVERIFY(phone);
    const int zoom = w.zoom();
    const Screen screen = layout(w.agent());
    // "[_] [Two]": the link starts at the fifth cell of the first row below the title.
    const QPoint link((4 * screen.font.cell_width + 2) * zoom, (screen.font.line_height + 3) * zoom);
    QTest::mouseClick(phone, Qt::LeftButton, {}, link);
    QCOMPARE(cardId(w), std::string("two"));
    QTest::mouseClick(phone, Qt::LeftButton, {}, QPoint(4 * zoom, phone->height() - 3 * zoom));
    QCOMPARE(cardId(w), std::string("one"));
  }

  // The title bar and the soft keys of a screenshot and of the window are shortened
  // with an ellipsis as the dump shows them, not cut at the edges.
  void aLongTitleAndSoftKeysArePaintedShortenedToFit() {
    const ScreenSize size{96, 65};
    Screen screen;
    screen.font = font_for(size);
    screen.columns = size.width / screen.font.cell_width;
    screen.rows = 4;
    screen.title = "Очень длинное название";
    screen.soft1 = "Continue";
    screen.soft2 = "Cancel it";
    Screen shortened = screen;
    shortened.title = "Очень длинное н…";
    shortened.soft1 = "Contin…";
    shortened.soft2 = "Cancel…";
    QCOMPARE(paint_screen(screen, size), paint_screen(shortened, size));
  }

  // Bold, small, italic and underlined letters each look unlike plain ones on every
  // screen, and an "m" in any of them keeps its three strokes apart.
  void everyStyleShowsAtEverySize() {
    const std::uint8_t styles[] = {0, kBold, kSmall, kItalic, kUnderline};
    for (const ScreenSize& size : kPresets) {
      Screen screen;
      screen.font = font_for(size);
      screen.columns = size.width / screen.font.cell_width;
      screen.rows = 2;
      Line line;
      for (char32_t c : {U'm', U'o'})
        for (std::uint8_t style : styles) line.push_back({c, style});
      screen.lines.push_back(line);
      const QImage image = paint_screen(screen, size);
      const Font& f = screen.font;
      const auto cell = [&](std::size_t i) {
        return image.copy(static_cast<int>(i) * f.cell_width, f.line_height, f.cell_width, f.line_height);
      };
      const QRgb glass = image.pixel(size.width - 1, 2 * f.line_height + 1);  // the empty row below
      const auto ink = [&](const QImage& c) {
        int n = 0;
        for (int y = 0; y < c.height(); ++y)
          for (int x = 0; x < c.width(); ++x) n += c.pixel(x, y) != glass;
        return n;
      };
      for (std::size_t i = 0; i < line.size(); ++i) {
        const QString what = QStringLiteral("%1x%2 cell %3").arg(size.width).arg(size.height).arg(i);
        const QImage here = cell(i);
        const std::size_t plain = i < std::size(styles) ? 0 : std::size(styles);
        if (i != plain) QVERIFY2(here != cell(plain), qPrintable(what + " looks plain"));
        if (line[i].style & kBold) QVERIFY2(ink(here) > ink(cell(plain)), qPrintable(what + " is not heavier"));
        if (i >= std::size(styles)) continue;
        int most = 0;
        for (int y = 0; y < here.height(); ++y) {
          int runs = 0;
          for (int x = 0; x < here.width(); ++x)
            runs += here.pixel(x, y) != glass && (x == 0 || here.pixel(x - 1, y) == glass);
          most = std::max(most, runs);
        }
        QVERIFY2(most >= 3, qPrintable(what + ": the strokes of m run together"));
      }
    }
  }

  // A click lands on what is drawn where it falls: a picture that is a link, and a
  // line too wide for the screen as it is scrolled sideways.
  void aClickLandsOnAPictureLinkAndOnAScrolledLine() {
    const ScreenSize size{128, 160};
    Screen screen;
    screen.font = font_for(size);
    screen.columns = size.width / screen.font.cell_width;
    screen.rows = 10;
    screen.focusables = {{Focusable::Kind::Link, 0, 0, 1}, {Focusable::Kind::Link, 0, 2, 2}};
    screen.lines.resize(3);
    screen.pictures.push_back({0, 2, 30, 0, 20, 20, "logo.png", "Logo", 0});
    for (int i = 0; i < 2 * screen.columns; ++i) screen.lines[2].push_back({U'x', 0, i >= screen.columns ? 1 : -1});
    const int h = screen.font.line_height, w = screen.font.cell_width;
    QCOMPARE(hit_test(screen, size, 35, h + 5).focusable, std::optional<std::size_t>(0));
    QCOMPARE(hit_test(screen, size, 20, h + 5).focusable, std::optional<std::size_t>());
    QCOMPARE(hit_test(screen, size, w, 3 * h + 2).focusable, std::optional<std::size_t>());
    screen.left = screen.columns;
    QCOMPARE(hit_test(screen, size, w, 3 * h + 2).focusable, std::optional<std::size_t>(1));
  }

  // Each screen preset from the menu sizes the screen, drawn magnified by whole factors.
  void screenMenuSetsTheSizeAndTheMagnification() {
    PreviewWindow w(page(), {});
    QWidget* phone = w.findChild<QWidget*>(QStringLiteral("phone"));
    QMenu* menu = nullptr;
    for (QAction* a : w.menuBar()->actions())
      if (a->text() == QStringLiteral("&Screen")) menu = a->menu();
    QVERIFY(menu);
    const auto item = [&](const QString& text) -> QAction* {
      for (QAction* a : menu->actions())
        if (a->text() == text) return a;
      return nullptr;
    };
    for (const ScreenSize& s : kPresets) {
      QAction* preset = item(QStringLiteral("%1×%2").arg(s.width).arg(s.height));
      QVERIFY(preset);
      preset->trigger();
      QVERIFY(preset->isChecked());
      QCOMPARE(w.agent().size(), s);
      QCOMPARE(phone->size(), QSize(s.width, s.height + soft_key_band(s)) * w.zoom());
    }
    item(QStringLiteral("Magnify 3×"))->trigger();
    QCOMPARE(phone->size(), QSize(240, 320 + soft_key_band({240, 320})) * 3);
  }

  // A save replaces the file; the window sees it within half a second and keeps the
  // card and its variables, and keeps watching through a broken save.
  void aSaveIsShownWithinHalfASecondKeepingTheCard() {
    PreviewWindow w(page(), {});
    QTest::keyClicks(&w, QStringLiteral("x"));
    QTest::keyClick(&w, Qt::Key_Down);
    QTest::keyClick(&w, Qt::Key_Return);
    QCOMPARE(cardId(w), std::string("two"));

    QByteArray changed = kCards;
    changed.replace("<p>v=$v</p>", "<p>now v=$v</p>");
    save(deck(changed));
    QTRY_COMPARE_WITH_TIMEOUT(QString::fromStdString(dump(layout(w.agent()))).section('\n', 2, 2),
                              QStringLiteral("now v=x"), 500);
    QCOMPARE(cardId(w), std::string("two"));

    save(deck("<card id=\"two\"><p>broken</card>"));
    QTRY_VERIFY_WITH_TIMEOUT(w.agent().state().deck->error.has_value(), 500);
    QCOMPARE(w.agent().title(), std::string("Error"));
    save(deck(changed));
    QTRY_VERIFY_WITH_TIMEOUT(!w.agent().state().deck->error.has_value(), 500);
    QCOMPARE(cardId(w), std::string("two"));
  }

  // The page is read on a worker: while a save holds the page locked, the window
  // still answers keys on what it shows, and shows the save once it is through.
  void aReloadLeavesTheWindowAnsweringKeys() {
    PreviewWindow w(page(), {});
    QByteArray changed = kCards;
    changed.replace("<p>v=$v</p>", "<p>read v=$v</p>");
    const QByteArray bytes = deck(changed);
    const int fd = ::open(page().toLocal8Bit().constData(), O_RDWR);
    QVERIFY(fd >= 0);
    QCOMPARE(::flock(fd, LOCK_EX), 0);
    QCOMPARE(::ftruncate(fd, 0), 0);
    QCOMPARE(::pwrite(fd, bytes.constData(), static_cast<std::size_t>(bytes.size()), 0), bytes.size());
    // Should the window's own thread wait for the lock, it is let go in the end, so
    // the test fails instead of hanging.
    std::mutex mutex;
    std::condition_variable done;
    bool released = false;
    std::thread release([&] {
      std::unique_lock lock(mutex);
      done.wait_for(lock, std::chrono::seconds(10), [&] { return released; });
      ::flock(fd, LOCK_UN);
    });
    w.reload();
    QTest::keyClick(&w, Qt::Key_Down);
    QTest::keyClick(&w, Qt::Key_Return);
    QCOMPARE(cardId(w), std::string("two"));
    const QString before = screenLine(w, 2);
    {
      const std::lock_guard lock(mutex);
      released = true;
    }
    done.notify_one();
    release.join();
    ::close(fd);
    QCOMPARE(before, QStringLiteral("v="));
    QTRY_COMPARE_WITH_TIMEOUT(screenLine(w, 2), QStringLiteral("read v="), 5000);
    QCOMPARE(cardId(w), std::string("two"));
  }

  // A page grown far past what any phone takes is refused by its size, and the
  // window goes on following the file.
  void aHugePageIsRefusedNamingItsSize() {
    PreviewWindow w(page(), {});
    QVERIFY(::truncate(page().toLocal8Bit().constData(), off_t{1} << 30) == 0);
    QTRY_VERIFY_WITH_TIMEOUT(screenLine(w, 2).startsWith(QStringLiteral("The page is")), 5000);
    QVERIFY(QString::fromStdString(dump(layout(w.agent()))).simplified().contains(QStringLiteral("1073741824 bytes")));
    save(deck(kCards));
    QTRY_COMPARE_WITH_TIMEOUT(w.agent().title(), std::string("One"), 5000);
  }

  // The compiled size against the phones' limits, as the window states it.
  void compiledSizeIsSetAgainstThePhoneLimits() {
    const std::pair<std::size_t, QString> rows[] = {
        {812, QStringLiteral("WBXML 812 bytes: fits 1397")},
        {1397, QStringLiteral("WBXML 1397 bytes: fits 1397")},
        {1450, QStringLiteral("WBXML 1450 bytes: over 1397, fits 1492")},
        {2000, QStringLiteral("WBXML 2000 bytes: over 1492, fits 2048")},
        {3000, QStringLiteral("WBXML 3000 bytes: over 2048")},
    };
    for (const auto& [size, note] : rows) {
      LoadedDeck d;
      d.compiled_size = size;
      QCOMPARE(compiled_note(d), note);
    }
  }

  // The panel of the last request is hidden until asked for, and holds the request
  // in full: here the one to an address where nobody answers, whose error the screen shows.
  void theRequestPanelShowsTheLastRequestInFull() {
    QTcpServer closed;
    QVERIFY(closed.listen(QHostAddress::LocalHost));
    const quint16 port = closed.serverPort();
    closed.close();
    const QString address = QStringLiteral("http://127.0.0.1:%1/index.wml").arg(port);
    StartOptions start;
    start.user_agent = "Phone/1.0";
    PreviewWindow w(address, start);
    w.show();
    QVERIFY(!w.requestPanel()->isVisible());
    QVERIFY(screenLine(w, 2).startsWith(QStringLiteral("Cannot fetch")));
    QAction* toggle = nullptr;
    for (QAction* menu : w.menuBar()->actions())
      if (menu->text() == QStringLiteral("&View")) toggle = menu->menu()->actions().value(0);
    QVERIFY(toggle);
    toggle->trigger();
    QVERIFY(w.requestPanel()->isVisible());
    const QString text = w.requestPanel()->findChild<QPlainTextEdit*>(QStringLiteral("requestText"))->toPlainText();
    QCOMPARE(text.section('\n', 0, 0), QStringLiteral("GET %1 HTTP/1.1").arg(address));
    QVERIFY(text.contains(QStringLiteral("\nUser-Agent: Phone/1.0\n")));
    QVERIFY(text.contains(
        QStringLiteral("\nAccept: text/vnd.wap.wml, application/vnd.wap.wmlc, image/vnd.wap.wbmp, */*\n")));
  }
};

QTEST_MAIN(PreviewWindowTest)
#include "test_previewwindow.moc"
