#include "wmlui/findbar.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QThreadPool>

#include <mutex>

#include "wmlui/sourceedit.h"

namespace wml::ui {

// Joins a count's worker to the bar it reports to, as long as the bar lives.
struct FindBar::Channel {
  std::mutex mutex;
  FindBar* receiver = nullptr;
};

namespace {

constexpr int kRecountPauseMs = 300;
constexpr char16_t kParagraphSeparator = 0x2029;

const QString kNotFound = QStringLiteral("Не найдено");
const QString kOneOf = QStringLiteral("%1 из %2");
const QString kMatches = QStringLiteral("Найдено: %1");
const QString kWrappedToStart = QStringLiteral("Поиск продолжен с начала страницы");
const QString kWrappedToEnd = QStringLiteral("Поиск продолжен с конца страницы");
const QString kBadExpression = QStringLiteral("Ошибка в выражении: %1");
const QString kReplaced = QStringLiteral("Заменено: %1");

QPushButton* button(const QString& caption, const char* name, QWidget* parent) {
  auto* b = new QPushButton(caption, parent);
  b->setObjectName(QString::fromLatin1(name));
  b->setAutoDefault(false);
  b->setFocusPolicy(Qt::TabFocus);
  return b;
}

}  // namespace

FindBar::FindBar(QPlainTextEdit& edit, QWidget* parent)
    : QWidget(parent), edit_(edit), channel_(std::make_shared<Channel>()) {
  setObjectName(QStringLiteral("findBar"));
  channel_->receiver = this;
  findText_ = new QLineEdit(this);
  findText_->setObjectName(QStringLiteral("findText"));
  replaceText_ = new QLineEdit(this);
  replaceText_->setObjectName(QStringLiteral("replaceText"));
  matchCase_ = new QCheckBox(QStringLiteral("Учитывать регистр"), this);
  matchCase_->setObjectName(QStringLiteral("matchCase"));
  wholeWords_ = new QCheckBox(QStringLiteral("Слова целиком"), this);
  wholeWords_->setObjectName(QStringLiteral("wholeWords"));
  regularExpression_ = new QCheckBox(QStringLiteral("Регулярное выражение"), this);
  regularExpression_->setObjectName(QStringLiteral("regularExpression"));
  count_ = new QLabel(this);
  count_->setObjectName(QStringLiteral("findCount"));
  note_ = new QLabel(this);
  note_->setObjectName(QStringLiteral("findNote"));
  for (QLabel* label : {count_, note_}) label->setTextFormat(Qt::PlainText);

  auto* previous = button(QStringLiteral("Назад"), "findPrevious", this);
  auto* next = button(QStringLiteral("Далее"), "findNext", this);
  auto* close = button(QStringLiteral("Закрыть"), "findClose", this);
  auto* replace = button(QStringLiteral("Заменить"), "replaceOne", this);
  auto* all = button(QStringLiteral("Заменить все"), "replaceAll", this);

  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(0, 2, 0, 0);
  grid->setVerticalSpacing(2);
  grid->addWidget(new QLabel(QStringLiteral("Найти:"), this), 0, 0);
  grid->addWidget(findText_, 0, 1);
  auto* findButtons = new QHBoxLayout;
  findButtons->addWidget(previous);
  findButtons->addWidget(next);
  findButtons->addWidget(close);
  grid->addLayout(findButtons, 0, 2);
  auto* options = new QHBoxLayout;
  options->addWidget(matchCase_);
  options->addWidget(wholeWords_);
  options->addWidget(regularExpression_);
  options->addStretch(1);
  options->addWidget(count_);
  grid->addLayout(options, 1, 1, 1, 2);
  grid->addWidget(note_, 2, 1, 1, 2);
  replaceRow_ = new QWidget(this);
  auto* replaceRow = new QHBoxLayout(replaceRow_);
  replaceRow->setContentsMargins(0, 0, 0, 0);
  replaceRow->addWidget(new QLabel(QStringLiteral("Заменить на:"), replaceRow_));
  replaceRow->addWidget(replaceText_, 1);
  replaceRow->addWidget(replace);
  replaceRow->addWidget(all);
  replaceText_->setParent(replaceRow_);
  grid->addWidget(replaceRow_, 3, 0, 1, 3);
  hide();

  connect(findText_, &QLineEdit::textEdited, this, [this] { searchFrom(edit_.textCursor().selectionStart(), false); });
  for (QCheckBox* box : {matchCase_, wholeWords_, regularExpression_}) {
    box->setFocusPolicy(Qt::TabFocus);
    connect(box, &QCheckBox::toggled, this, [this] { searchFrom(edit_.textCursor().selectionStart(), false); });
  }
  connect(previous, &QPushButton::clicked, this, &FindBar::findPrevious);
  connect(next, &QPushButton::clicked, this, &FindBar::findNext);
  connect(close, &QPushButton::clicked, this, &FindBar::dismiss);
  connect(replace, &QPushButton::clicked, this, &FindBar::replaceOne);
  connect(all, &QPushButton::clicked, this, &FindBar::replaceAll);
  findText_->installEventFilter(this);
  replaceText_->installEventFilter(this);
  auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this, this, &FindBar::dismiss);
  escape->setContext(Qt::WidgetWithChildrenShortcut);

  recount_.setSingleShot(true);
  recount_.setInterval(kRecountPauseMs);
  connect(&recount_, &QTimer::timeout, this, [this] {
    if (isVisible()) count(edit_.textCursor().selectionStart());
  });
  connect(edit_.document(), &QTextDocument::contentsChange, this, [this] {
    stale_ = true;
    if (isVisible()) recount_.start();
  });
}

FindBar::~FindBar() {
  const std::lock_guard lock(channel_->mutex);
  channel_->receiver = nullptr;
}

FindOptions FindBar::options() const {
  return {matchCase_->isChecked(), wholeWords_->isChecked(), regularExpression_->isChecked()};
}

// Plain text is looked for as it would enter the editor: a character the page
// cannot hold as its reference.
Search FindBar::search() const {
  const FindOptions o = options();
  return Search(o.regularExpression ? findText_->text() : enterable(findText_->text()), o);
}

void FindBar::openFind() { open(false); }

void FindBar::openReplace() { open(true); }

// The selected text becomes the pattern when it is one line.
void FindBar::open(bool replacing) {
  const QString selected = edit_.textCursor().selectedText();
  if (!selected.isEmpty() && !selected.contains(kParagraphSeparator)) findText_->setText(selected);
  replaceRow_->setVisible(replacing);
  show();
  if (replacing && !findText_->text().isEmpty()) {
    replaceText_->setFocus();
    replaceText_->selectAll();
  } else {
    findText_->setFocus();
    findText_->selectAll();
  }
  count(edit_.textCursor().selectionStart());
}

void FindBar::findNext() {
  if (findText_->text().isEmpty()) {
    openFind();
    return;
  }
  show();
  searchFrom(edit_.textCursor().selectionEnd(), false);
}

void FindBar::findPrevious() {
  if (findText_->text().isEmpty()) {
    openFind();
    return;
  }
  show();
  searchFrom(edit_.textCursor().selectionStart(), true);
}

void FindBar::dismiss() {
  hide();
  text_.clear();
  stale_ = true;
  ++asked_;
  again_ = false;
  edit_.setFocus();
}

// Finds the next match from `from`, or the previous one before it, going round the
// end of the page when there is none that way.
void FindBar::searchFrom(qsizetype from, bool backwards) {
  note_->clear();
  const Search s = search();
  if (s.isEmpty() || !s.isValid()) {
    // A count still running for the pattern before is not shown.
    ++asked_;
    again_ = false;
    count_->clear();
    if (!s.isEmpty()) note_->setText(kBadExpression.arg(s.errorString()));
    return;
  }
  const QString& t = text();
  QRegularExpressionMatch match = backwards ? s.backward(t, from) : s.forward(t, from);
  // Round the end: from the other end of the page, unless the search began there.
  if (!match.hasMatch() && from != (backwards ? t.size() : 0)) {
    match = backwards ? s.backward(t, t.size()) : s.forward(t, 0);
    if (match.hasMatch()) note_->setText(backwards ? kWrappedToEnd : kWrappedToStart);
  }
  if (!match.hasMatch()) {
    count_->setText(kNotFound);
    ++asked_;
    return;
  }
  select(match.capturedStart(), match.capturedEnd());
  count(match.capturedStart());
}

void FindBar::select(qsizetype start, qsizetype end) {
  QTextCursor cursor(edit_.document());
  cursor.setPosition(static_cast<int>(start));
  cursor.setPosition(static_cast<int>(end), QTextCursor::KeepAnchor);
  edit_.setTextCursor(cursor);
  edit_.centerCursor();
}

void FindBar::replaceOne() {
  const Search s = search();
  const QTextCursor selection = edit_.textCursor();
  const QRegularExpressionMatch match = s.exactly(text(), selection.selectionStart(), selection.selectionEnd());
  if (!match.hasMatch()) {
    searchFrom(selection.selectionStart(), false);
    return;
  }
  QTextCursor cursor = selection;
  const QString replacement = enterable(s.replacement(match, replaceText_->text()));
  cursor.insertText(replacement);
  edit_.setTextCursor(cursor);
  searchFrom(cursor.position(), false);
}

// Each match is replaced in its place, the page's own undo step holding them all:
// the text around them is not touched, so its marks, colours and layout stay.
void FindBar::replaceAll() {
  const Search s = search();
  note_->clear();
  if (!s.isValid()) {
    if (!s.isEmpty()) note_->setText(kBadExpression.arg(s.errorString()));
    return;
  }
  const QString t = text();
  const QString after = replaceText_->text();
  QTextCursor cursor(edit_.document());
  qsizetype shift = 0;
  qsizetype replaced = 0;
  s.forEach(t, [&](const QRegularExpressionMatch& match) {
    if (replaced == 0) cursor.beginEditBlock();
    const QString replacement = enterable(s.replacement(match, after));
    cursor.setPosition(static_cast<int>(match.capturedStart() + shift));
    cursor.setPosition(static_cast<int>(match.capturedEnd() + shift), QTextCursor::KeepAnchor);
    cursor.insertText(replacement);
    shift += replacement.size() - match.capturedLength();
    ++replaced;
  });
  if (replaced > 0) cursor.endEditBlock();
  note_->setText(kReplaced.arg(replaced));
  count(edit_.textCursor().selectionStart());
}

// The count of the matches, and which of them starts at `at`, in a worker. One
// count runs at a time: asked again meanwhile, the bar counts once more when it
// ends, for the last place asked, so quick typing holds no pile of counts and
// copies of the text.
void FindBar::count(qsizetype at) {
  ++asked_;
  countAt_ = at;
  if (!search().isValid()) {
    count_->clear();
    return;
  }
  if (counting_) {
    again_ = true;
    return;
  }
  startCount();
}

void FindBar::startCount() {
  counting_ = true;
  again_ = false;
  // The worker compiles the pattern for itself.
  const FindOptions o = options();
  const QString pattern = o.regularExpression ? findText_->text() : enterable(findText_->text());
  QThreadPool::globalInstance()->start([channel = channel_, pattern, o, t = text(), at = countAt_, request = asked_] {
    const Search::Tally tally = Search(pattern, o).tally(t, at);
    const std::lock_guard lock(channel->mutex);
    FindBar* receiver = channel->receiver;
    if (receiver == nullptr) return;
    QMetaObject::invokeMethod(
        receiver, [receiver, request, tally, at] { receiver->showCount(request, tally, at); }, Qt::QueuedConnection);
  });
}

void FindBar::showCount(quint64 request, Search::Tally tally, qsizetype at) {
  counting_ = false;
  if (again_) {
    if (search().isValid()) startCount();
    again_ = false;
    return;
  }
  if (request != asked_) return;
  const QTextCursor selection = edit_.textCursor();
  const bool onMatch = selection.hasSelection() && selection.selectionStart() == at &&
                       search().exactly(text(), selection.selectionStart(), selection.selectionEnd()).hasMatch();
  if (tally.total == 0) {
    count_->setText(kNotFound);
  } else if (onMatch) {
    count_->setText(kOneOf.arg(tally.before + 1).arg(tally.total));
  } else {
    count_->setText(kMatches.arg(tally.total));
  }
  emit counted();
}

const QString& FindBar::text() {
  if (stale_) {
    text_ = edit_.document()->toRawText();
    text_.replace(QChar(kParagraphSeparator), QChar(u'\n'));
    stale_ = false;
  }
  return text_;
}

// Enter finds the next match and Shift+Enter the previous one; in the replace
// field Enter replaces.
bool FindBar::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress) return QWidget::eventFilter(watched, event);
  const auto* key = static_cast<QKeyEvent*>(event);
  if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) return QWidget::eventFilter(watched, event);
  if (watched == replaceText_) {
    replaceOne();
  } else if (key->modifiers() & Qt::ShiftModifier) {
    findPrevious();
  } else {
    findNext();
  }
  return true;
}

}  // namespace wml::ui
