// The command list, the main menu and the toolbars: their structure against the
// tables below, and what the user gets from each item, button and shortcut.

#include <QClipboard>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QSignalSpy>
#include <QToolButton>

#include "window_fixture.h"
#include "wmlcore/templates.h"
#include "wmlui/imagelist.h"

using namespace wml::ui;
using namespace wml::ui::testing;

namespace {

struct CommandRow {
  const char* name;
  const char* caption;
  int image;
  const char* shortcut;  // "" for none
  const char* menuItem;  // "" when in no menu
  const char* button;    // "" when on no toolbar
};

// The command list in its order.
const CommandRow kCommands[] = {
    {"newfile", "Новый", 0, "", "N9", "tb0"},
    {"openfile", "Открыть", 1, "", "fileopen", "btopen"},
    {"savefile", "Сохранить", 2, "", "filesave", "ToolButton1"},
    {"saveas", "Сохранить как...", 2, "", "filesaveas", ""},
    {"ansi2wap", "ANSI в WAP", -1, "", "", ""},
    {"wap2ansi", "WAP в ANSI", -1, "", "", ""},
    {"EditCut1", "Вырезать", 3, "Ctrl+X", "Cut1", "ToolButton3"},
    {"EditCopy1", "Копировать", 4, "Ctrl+C", "Copy1", "ToolButton4"},
    {"EditPaste1", "Вставить", 5, "Ctrl+V", "Paste1", "ToolButton5"},
    {"EditDelete1", "Удалить", 7, "Del", "", "ToolButton6"},
    {"EditUndo1", "Отменить", 6, "Ctrl+Z", "Undo1", "ToolButton7"},
    {"ins_prolog", "WML-пролог", 25, "", "N4", "ToolButton9"},
    {"ins_card", "Карта", 10, "", "N7", "ToolButton10"},
    {"ins_par", "Параграф", 17, "", "N8", "ToolButton11"},
    {"ins_input", "ins_input", 22, "", "", "ToolButton12"},
    {"ins_href", "Ссылка", 21, "", "N11", "a_href"},
};

// Each menu as it reads: item texts with their access keys, "-" for a separator.
struct MenuRow {
  const char* name;
  const char* title;
  QStringList items;
};
const MenuRow kMenus[] = {
    {"filemenu", "Файл", {"Новый", "Открыть", "Сохранить", "Сохранить как...", "-", "Выход"}},
    {"N1", "Правка", {"Отменить", "-", "Вырезать", "Копировать", "Вставить"}},
    {"N3", "Элемент", {"&WML-пролог", "Карта", "Параграф", "Кнопка", "Разрыв строки", "Ссылка"}},
};

struct ButtonRow {
  const char* bar;
  const char* name;
  int left;
};
const ButtonRow kButtons[] = {
    {"tb", "tb0", 0},
    {"tb", "btopen", 23},
    {"tb", "ToolButton1", 46},
    {"tb", "ToolButton3", 77},
    {"tb", "ToolButton4", 100},
    {"tb", "ToolButton5", 123},
    {"tb", "ToolButton6", 146},
    {"tb", "ToolButton7", 177},
    {"wmltools", "ToolButton9", 0},
    {"wmltools", "ToolButton10", 23},
    {"wmltools", "ToolButton11", 46},
    {"wmltools", "ToolButton12", 69},
    {"wmltools", "ToolButton13", 92},
    {"wmltools", "a_href", 115},
};

// The templates of the insertion rows below, by their `which`.
const wml::Template* const kTemplates[] = {&wml::kPrologTemplate, &wml::kCardTemplate,  &wml::kParTemplate,
                                           &wml::kInputTemplate,  &wml::kBreakTemplate, &wml::kHrefTemplate};

QImage picture(const QIcon& icon) { return icon.pixmap(16, 16).toImage(); }

// The picture of the image at `index` of the list.
QImage listPicture(int index) { return picture(ImageList().icon(static_cast<Image>(index))); }

QMenu& menu(const Window& w, const char* name) { return *w.form->findChild<QMenu*>(QString::fromLatin1(name)); }

QAction& menuItem(const Window& w, const char* menuName, const QString& text) {
  for (QAction* item : menu(w, menuName).actions()) {
    if (item->text() == text) return *item;
  }
  qFatal("no menu item %s", qPrintable(text));
}

QToolButton& button(const Window& w, const char* name) {
  return *w.form->findChild<QToolButton*>(QString::fromLatin1(name));
}

// Opens a drop-down menu from the menu bar and clicks one of its items, as a user does.
void clickMenuItem(const Window& w, const char* menuName, const QString& text) {
  QMenuBar* bar = w.form->menuBar();
  QMenu& dropDown = menu(w, menuName);
  QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(dropDown.menuAction()).center());
  QTRY_VERIFY(dropDown.isVisible());
  QAction& item = menuItem(w, menuName, text);
  QTest::mouseClick(&dropDown, Qt::LeftButton, {}, dropDown.actionGeometry(&item).center());
  // A disabled item leaves the menu open.
  if (!item.isEnabled()) dropDown.close();
  QTRY_VERIFY(!dropDown.isVisible());
}

void clearClipboard() { QApplication::clipboard()->clear(); }

}  // namespace

class CommandsTest : public QObject {
  Q_OBJECT

private slots:
  void init() { clearClipboard(); }

  // Every command in its order, with its caption, image, shortcut, menu item and button.
  void commandsFollowTheirTable() {
    Window w;
    const QList<Command*> commands = w.form->findChild<CommandList*>(QStringLiteral("act"))->commands();
    QCOMPARE(commands.size(), qsizetype(std::size(kCommands)));
    for (qsizetype i = 0; i < commands.size(); ++i) {
      const CommandRow& row = kCommands[i];
      const Command& c = *commands[i];
      QCOMPARE(c.objectName(), QString::fromLatin1(row.name));
      QCOMPARE(c.caption(), QString::fromUtf8(row.caption));
      QCOMPARE(c.image() ? static_cast<int>(*c.image()) : -1, row.image);
      if (row.image >= 0) QCOMPARE(picture(c.icon()), listPicture(row.image));
      QCOMPARE(c.shortcut().toString(QKeySequence::PortableText), QString::fromLatin1(row.shortcut));
      QCOMPARE(c.property("menuItem").toString(), QString::fromLatin1(row.menuItem));
      if (*row.button != '\0') QCOMPARE(button(w, row.button).defaultAction(), &c);
      const QList<QObject*> shownBy = c.associatedObjects();
      const bool inMenu =
          std::any_of(shownBy.begin(), shownBy.end(), [](QObject* o) { return qobject_cast<QMenu*>(o) != nullptr; });
      QCOMPARE(inMenu, *row.menuItem != '\0');
    }
  }

  // The menu bar and each drop-down menu read in order, with their separators,
  // images, shortcuts and access keys; "Справка" has no drop-down.
  void mainMenuReadsInOrder() {
    Window w;
    QMenuBar* bar = w.form->menuBar();
    QStringList titles;
    for (QAction* title : bar->actions()) titles << title->text();
    QCOMPARE(titles, (QStringList{"Файл", "Правка", "Элемент", "Справка"}));
    QCOMPARE(bar->actions().last()->objectName(), QStringLiteral("N10"));
    QVERIFY(bar->actions().last()->menu() == nullptr);

    for (const MenuRow& row : kMenus) {
      QMenu& m = menu(w, row.name);
      QCOMPARE(m.title(), QString::fromUtf8(row.title));
      QStringList items;
      for (QAction* item : m.actions()) items << (item->isSeparator() ? QStringLiteral("-") : item->text());
      QCOMPARE(items, row.items);
    }
    QCOMPARE(menu(w, "filemenu").actions().at(4)->objectName(), QStringLiteral("N5"));
    QCOMPARE(menu(w, "N1").actions().at(1)->objectName(), QStringLiteral("N2"));
    QCOMPARE(menuItem(w, "filemenu", "Выход").objectName(), QStringLiteral("N6"));
    QVERIFY(menuItem(w, "filemenu", "Выход").icon().isNull());
    QCOMPARE(picture(menuItem(w, "N3", "Кнопка").icon()), listPicture(22));
    QCOMPARE(picture(menuItem(w, "N3", "Разрыв строки").icon()), listPicture(18));
    QStringList shortcuts;
    for (QAction* item : menu(w, "N1").actions()) shortcuts << item->shortcut().toString(QKeySequence::NativeText);
    QCOMPARE(shortcuts, (QStringList{"Ctrl+Z", "", "Ctrl+X", "Ctrl+C", "Ctrl+V"}));
  }

  void accessKeys_data() {
    QTest::addColumn<QStringList>("captions");
    QTest::addColumn<QStringList>("marked");
    QTest::newRow("Russian captions get none") << QStringList{"Карта", "Ссылка"} << QStringList{"Карта", "Ссылка"};
    QTest::newRow("first Latin letter after Russian ones") << QStringList{"WML-пролог"} << QStringList{"&WML-пролог"};
    QTest::newRow("a taken letter passes to the next")
        << QStringList{"Abc", "abd", "ab"} << QStringList{"&Abc", "a&bd", "ab"};
    QTest::newRow("digits count") << QStringList{"1st", "x1"} << QStringList{"&1st", "&x1"};
    QTest::newRow("an ampersand stays text") << QStringList{"R&D"} << QStringList{"&R&&D"};
  }

  // Access keys are given out per menu: the first digit or Latin letter not taken.
  void accessKeys() {
    QFETCH(QStringList, captions);
    QFETCH(QStringList, marked);
    QString taken;
    QStringList result;
    for (const QString& caption : captions) result << withAccessKey(caption, taken);
    QCOMPARE(result, marked);
  }

  // Buttons stand at their places, 23 x 22, raised, image only, taking no focus;
  // both toolbars keep their places.
  void toolbarButtonsStandInPlace() {
    Window w;
    QVERIFY(w.start());
    QCOMPARE(w.form->findChild<QWidget*>(QStringLiteral("tb"))->geometry(), QRect(0, 0, 209, 30));
    QCOMPARE(w.form->findChild<QWidget*>(QStringLiteral("wmltools"))->geometry(), QRect(216, 0, 377, 30));
    for (const ButtonRow& row : kButtons) {
      const QToolButton& b = button(w, row.name);
      QCOMPARE(b.parentWidget()->objectName(), QString::fromLatin1(row.bar));
      QCOMPARE(b.geometry(), QRect(row.left, 4, 23, 22));
      QVERIFY(!b.autoRaise());
      QCOMPARE(b.toolButtonStyle(), Qt::ToolButtonIconOnly);
      QCOMPARE(b.focusPolicy(), Qt::NoFocus);
      QVERIFY(!b.icon().isNull());
    }
    const qsizetype buttons =
        w.form->findChild<QWidget*>(QStringLiteral("tb"))->findChildren<QToolButton*>().size() +
        w.form->findChild<QWidget*>(QStringLiteral("wmltools"))->findChildren<QToolButton*>().size();
    QCOMPARE(buttons, qsizetype(std::size(kButtons)));
    QCOMPARE(picture(button(w, "ToolButton13").icon()), listPicture(18));
  }

  void enabledItems_data() {
    QTest::addColumn<bool>("changed");
    QTest::addColumn<QStringList>("enabled");
    QTest::addColumn<QStringList>("disabled");
    QTest::newRow("fresh") << false << QStringList{"tb0",          "btopen",       "ToolButton9",  "ToolButton10",
                                                   "ToolButton11", "ToolButton12", "ToolButton13", "a_href"}
                           << QStringList{"ToolButton1", "ToolButton3", "ToolButton4",
                                          "ToolButton5", "ToolButton6", "ToolButton7"};
    QTest::newRow("changed with a selection")
        << true << QStringList{"tb0",         "btopen",      "ToolButton1", "ToolButton3",
                               "ToolButton4", "ToolButton6", "ToolButton7", "ToolButton13"}
        << QStringList{"ToolButton5"};
  }

  // The idle-time refresh keeps the buttons' enabled states: Save with unsaved
  // changes, cut, copy and delete with a selection, undo with something to undo.
  void enabledItems() {
    QFETCH(bool, changed);
    QFETCH(QStringList, enabled);
    QFETCH(QStringList, disabled);
    Window w;
    QVERIFY(w.start());
    if (changed) {
      w.type(QStringLiteral("ab"));
      QTest::keyClick(&w.source(), Qt::Key_Left, Qt::ShiftModifier);
    }
    idle();
    for (const QString& name : enabled) QVERIFY2(button(w, qPrintable(name)).isEnabled(), qPrintable(name));
    for (const QString& name : disabled) QVERIFY2(!button(w, qPrintable(name)).isEnabled(), qPrintable(name));
  }

  // Save and Save As, from the menu and the toolbar, do nothing while the page is
  // unchanged, even when their enabled state is stale.
  void saveIsGatedByTheUnsavedChanges() {
    Window w;
    QVERIFY(w.start());
    clickMenuItem(w, "filemenu", QStringLiteral("Сохранить"));
    QTest::mouseClick(&button(w, "ToolButton1"), Qt::LeftButton);
    Command& saveAs = w.command(QStringLiteral("saveas"));
    saveAs.setEnabled(true);
    QVERIFY(!saveAs.execute());
    QVERIFY(w.prompter->shown.isEmpty());
    QCOMPARE(menuItem(w, "filemenu", "Сохранить как...").isEnabled(), false);

    w.type(QStringLiteral("x"));
    clickMenuItem(w, "filemenu", QStringLiteral("Сохранить как..."));
    QCOMPARE(w.prompter->shown, QStringList{QStringLiteral("save")});
  }

  void insertionThroughMenuAndButton_data() {
    QTest::addColumn<QString>("menuText");  // empty: through the button
    QTest::addColumn<QString>("buttonName");
    QTest::addColumn<int>("which");
    const struct {
      const char* element;
      const char* menuText;
      const char* buttonName;
    } elements[] = {
        {"prolog", "&WML-пролог", "ToolButton9"},        {"card", "Карта", "ToolButton10"},
        {"paragraph", "Параграф", "ToolButton11"},       {"input field as Кнопка", "Кнопка", "ToolButton12"},
        {"line break", "Разрыв строки", "ToolButton13"}, {"link", "Ссылка", "a_href"},
    };
    int which = 0;
    for (const auto& e : elements) {
      QTest::addRow("%s from the menu", e.element) << QString::fromUtf8(e.menuText) << QString() << which;
      QTest::addRow("%s from the button", e.element) << QString() << QString::fromLatin1(e.buttonName) << which;
      ++which;
    }
  }

  // Each element goes in at the caret from its menu item and from its button, with
  // the caret where typing goes on and the page marked changed.
  void insertionThroughMenuAndButton() {
    QFETCH(QString, menuText);
    QFETCH(QString, buttonName);
    QFETCH(int, which);
    const wml::Template& t = *kTemplates[which];
    const QString expected =
        QStringLiteral("a") + QString::fromLatin1(t.text.data(), qsizetype(t.text.size())) + QStringLiteral("b");
    const TempFolder folder;
    Window w;
    QVERIFY(w.start());
    w.type(QStringLiteral("ab"));
    QTest::keyClick(&w.source(), Qt::Key_Left);
    w.saveAs(folder.path(QStringLiteral("page.wml")));  // unchanged again, so the insertion must mark it
    QVERIFY(!w.form->modified());
    if (!menuText.isEmpty()) {
      clickMenuItem(w, "N3", menuText);
    } else {
      QTest::mouseClick(&button(w, qPrintable(buttonName)), Qt::LeftButton);
    }
    QCOMPARE(w.text(), expected);
    QVERIFY(w.form->modified());
    QVERIFY(!w.source().textCursor().hasSelection());
    // The caret in document units: widget position plus the breaks before it.
    const int position = w.source().textCursor().position();
    QCOMPARE(std::size_t(position + w.source().textCursor().blockNumber()), 1 + t.caret);
  }

  // The edit keys go through their commands: Ctrl+X and Del act only on a
  // selection, yet Ctrl+X is used up without one while Del deletes the next character.
  void editShortcutsFollowTheirCommands() {
    const TempFolder folder;
    Window w;
    QVERIFY(w.start());
    SourceEdit& source = w.source();
    QSignalSpy cuts(&w.command(QStringLiteral("EditCut1")), &QAction::triggered);
    QSignalSpy deletes(&w.command(QStringLiteral("EditDelete1")), &QAction::triggered);
    w.type(QStringLiteral("abcdef"));
    w.saveAs(folder.path(QStringLiteral("page.wml")));
    QVERIFY(!w.form->modified());

    source.moveCursor(QTextCursor::Start);
    QTest::keyClick(&source, Qt::Key_X, Qt::ControlModifier);
    QCOMPARE(w.text(), QStringLiteral("abcdef"));
    QCOMPARE(cuts.count(), 0);
    QVERIFY(!w.form->modified());

    QTest::keyClick(&source, Qt::Key_Right, Qt::ShiftModifier);
    QTest::keyClick(&source, Qt::Key_X, Qt::ControlModifier);
    QCOMPARE(w.text(), QStringLiteral("bcdef"));
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("a"));
    QCOMPARE(cuts.count(), 1);
    QVERIFY(w.form->modified());

    QTest::keyClick(&source, Qt::Key_Delete);
    QCOMPARE(w.text(), QStringLiteral("cdef"));
    QCOMPARE(deletes.count(), 0);
    QTest::keyClick(&source, Qt::Key_Right, Qt::ShiftModifier);
    QTest::keyClick(&source, Qt::Key_Right, Qt::ShiftModifier);
    QTest::keyClick(&source, Qt::Key_Delete);
    QCOMPARE(w.text(), QStringLiteral("ef"));
    QCOMPARE(deletes.count(), 1);
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("a"));

    QTest::keyClick(&source, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(w.text(), QStringLiteral("aef"));
  }

  // Ctrl+Z with nothing to undo does nothing; after an insertion it takes the
  // whole insertion back.
  void undoKeyFollowsItsCommand() {
    Window w;
    QVERIFY(w.start());
    SourceEdit& source = w.source();
    QSignalSpy undos(&w.command(QStringLiteral("EditUndo1")), &QAction::triggered);
    QTest::keyClick(&source, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(undos.count(), 0);
    QVERIFY(w.text().isEmpty());
    QVERIFY(!w.form->modified());

    w.type(QStringLiteral("ab"));
    QTest::mouseClick(&button(w, "ToolButton10"), Qt::LeftButton);
    QTest::keyClick(&source, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(undos.count(), 1);
    QCOMPARE(w.text(), QStringLiteral("ab"));
  }

  // "Справка" opens the information box straight from the menu bar.
  void helpItemShowsTheInformation() {
    Window w;
    QVERIFY(w.start());
    QMenuBar* bar = w.form->menuBar();
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(bar->actions().last()).center());
    QCOMPARE(w.prompter->shown,
             QStringList{QStringLiteral("information %1: Эта программа предназначена для редактирования "
                                        "WML-страниц с русским текстом\r\nОна распространяется свободно и бесплатно")
                             .arg(applicationTitle())});
  }

  // The real information box: no icon, the application title, one OK that both
  // Enter and Esc press.
  void realInformationBoxClosesOnEnterAndEscape() {
    DialogPrompter prompter(nullptr);
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Escape}) {
      const MessageBoxWatcher box(key);
      prompter.showInformation(QStringLiteral("wmledit"), QStringLiteral("one\r\ntwo"));
      QVERIFY(box.seen());
      QCOMPARE(box.face.caption, QStringLiteral("wmledit"));
      QCOMPARE(box.face.text, QStringLiteral("one\ntwo"));
      QCOMPARE(box.face.icon, QMessageBox::NoIcon);
      QCOMPARE(box.face.buttons, QStringList{QStringLiteral("OK")});
    }
  }

  // The real information box, on a screen where a message box would wrap its
  // first line: each of its two lines stays one.
  void realInformationBoxKeepsItsTwoLines() {
    TForm1 form({QStringLiteral("wmledit")}, std::make_unique<DialogPrompter>(nullptr));
    QStringList lines;
    QSize label;
    int widest = 0;
    int lineSpacing = 0;
    const ModalWatcher<QMessageBox> watcher([&](QMessageBox& box) {
      const QLabel* text = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
      box.accept();
      if (text == nullptr) return;
      lines = box.text().split(u'\n');
      label = text->contentsRect().size();
      const QFontMetrics metrics = text->fontMetrics();
      for (const QString& line : lines) widest = std::max(widest, metrics.horizontalAdvance(line));
      lineSpacing = metrics.lineSpacing();
    });
    form.N10Click();
    QVERIFY(watcher.seen());
    QCOMPARE(lines.size(), 2);
    QVERIFY2(label.width() >= widest, qPrintable(QStringLiteral("%1 < %2").arg(label.width()).arg(widest)));
    QVERIFY2(label.height() < 3 * lineSpacing,
             qPrintable(QStringLiteral("%1 pixels high, lines %2 apart").arg(label.height()).arg(lineSpacing)));
  }
};

QTEST_MAIN(CommandsTest)
#include "test_commands.moc"
