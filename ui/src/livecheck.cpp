#include "wmlui/livecheck.h"

#include <QHelpEvent>
#include <QPalette>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QThreadPool>
#include <QToolTip>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "wmlcore/codepage.h"
#include "wmlcore/convert.h"
#include "wmldeck/reader.h"
#include "wmlui/sourceedit.h"

namespace wml::ui {

// Joins a check's worker to the marks it reports to: the worker posts its result
// while the marks live, and they say when they go.
struct LiveCheck::Channel {
  std::mutex mutex;
  LiveCheck* receiver = nullptr;
};

namespace {

// A tooltip reads text that looks like markup as markup, and a message may begin
// with "<br>" or "<img>": so it is given as markup that shows the text, lines kept.
QString plainToolTip(const QString& text) {
  return QStringLiteral("<p style='white-space:pre'>") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

// On a long line, the marks this many characters before and after those in view are
// the widget's too, so that a short scroll along it needs no new selections.
constexpr int kMarkMargin = 4096;

bool markChar(QChar c) { return c.isLetterOrNumber() || c == u'_' || c == u'-' || c == u'.' || c == u':'; }

// The end of the word a mark at `start` of `line` underlines: a tag's "<" with its
// name, a reference, a variable, a name, or else the one character.
int wordEnd(const QString& line, int start) {
  const int n = static_cast<int>(line.size());
  const QChar c = line[start];
  int j = start + 1;
  if (c == u'<') {
    if (j < n && line[j] == u'/') ++j;
  } else if (c == u'&') {
    const qsizetype semicolon = line.indexOf(u';', j);
    const qsizetype space = line.indexOf(u' ', j);
    if (semicolon >= 0 && (space < 0 || semicolon < space)) return static_cast<int>(semicolon) + 1;
    return j;
  } else if (c == u'$') {
    if (j < n && line[j] == u'$') return j + 1;
    if (j < n && line[j] == u'(') {
      const qsizetype close = line.indexOf(u')', j);
      if (close >= 0) return static_cast<int>(close) + 1;
    }
  } else if (!markChar(c)) {
    return j;
  }
  while (j < n && markChar(line[j])) ++j;
  return j;
}

// The width in the page file of each byte of the editor's text: a Russian letter is
// saved as its reference, every other byte as it is.
std::size_t storedWidth(unsigned char byte) { return is_russian_letter(byte) ? kRefLength : 1; }

// Whether `path` is a WMLScript file's: ".wmls" in any case.
bool isScriptPath(std::string_view path) {
  constexpr std::string_view kExtension = ".wmls";
  if (path.size() <= kExtension.size()) return false;
  const std::string_view end = path.substr(path.size() - kExtension.size());
  return std::equal(end.begin(), end.end(), kExtension.begin(),
                    [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

// Gives each place of `report`, a line and `fileColumn` of it (its column in the
// line of the file Save writes of `text`), back in `text`: the lines are the same,
// since saving changes only letters, and each byte of a line stands for its width
// in the file. Each line is walked once, only as far as its last place.
template <typename FileColumn>
void placeInText(deck::Report& report, std::string_view text, const FileColumn& fileColumn) {
  const std::vector<std::size_t> lines = deck::line_starts(text);
  std::vector<std::size_t> order(report.diagnostics.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  const auto lineOf = [&](std::size_t i) {
    return std::min<std::size_t>(std::max<std::uint32_t>(report.diagnostics[i].at.line, 1), lines.size()) - 1;
  };
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const std::size_t la = lineOf(a), lb = lineOf(b);
    return la != lb ? la < lb : fileColumn(report.diagnostics[a]) < fileColumn(report.diagnostics[b]);
  });
  std::size_t line = lines.size(), at = 0, column = 1;  // `at` stands at `column` of the file's line
  for (const std::size_t i : order) {
    deck::Diagnostic& d = report.diagnostics[i];
    if (lineOf(i) != line) {
      line = lineOf(i);
      at = lines[line];
      column = 1;
    }
    const std::size_t end = line + 1 < lines.size() ? lines[line + 1] : text.size();
    const std::size_t wanted = fileColumn(d);
    while (at < end && text[at] != '\r' && text[at] != '\n' &&
           column + storedWidth(static_cast<unsigned char>(text[at])) <= wanted) {
      column += storedWidth(static_cast<unsigned char>(text[at]));
      ++at;
    }
    d.at.offset = at;
    d.at.column = static_cast<std::uint32_t>(at - lines[line] + 1);
  }
}

}  // namespace

deck::Report checkStoredPage(std::string_view text, const deck::CheckOptions& options) {
  std::string page(wap_length_from_ansi(text), '\0');
  page.resize(convert_ansi_to_wap(text, page.data()));
  // A WMLScript file is judged by the gateway's compiler, which takes a few
  // milliseconds in its child: cheap at a pause of typing. Its columns are of the
  // file's line.
  if (isScriptPath(options.page_path)) {
    deck::Report report = deck::check_script(page);
    placeInText(report, text, [](const deck::Diagnostic& d) { return std::size_t{d.at.column}; });
    return report;
  }
  const deck::Reading reading = deck::read_deck(page);
  deck::CheckOptions asStored = options;
  asStored.reading = &reading;
  deck::Report report = deck::check(reading.text, asStored);
  placeInText(report, text, [](const deck::Diagnostic& d) { return std::size_t{d.byte_column}; });
  return report;
}

LiveCheck::LiveCheck(QPlainTextEdit& edit, PagePath pagePath, Checker checker)
    : QObject(&edit),
      edit_(edit),
      viewport_(edit.viewport()),
      pagePath_(std::move(pagePath)),
      checker_(std::move(checker)),
      channel_(std::make_shared<Channel>()) {
  channel_->receiver = this;
  pause_.setSingleShot(true);
  pause_.setInterval(kPauseMs);
  connect(&pause_, &QTimer::timeout, this, &LiveCheck::checkNow);
  connect(edit_.document(), &QTextDocument::contentsChange, this, &LiveCheck::changed);
  connect(&edit_, &QPlainTextEdit::updateRequest, this, &LiveCheck::showShown);
  viewport_->installEventFilter(this);
}

LiveCheck::~LiveCheck() {
  const std::lock_guard lock(channel_->mutex);
  channel_->receiver = nullptr;
}

// A mark before the edit stays, one after it moves with the text, and one whose
// characters the edit touched goes.
void LiveCheck::changed(int from, int removed, int added) {
  ++revision_;
  pause_.start();
  if (marks_.empty()) return;
  const int delta = added - removed;
  const auto touched = [&](Mark& m) {
    if (m.end <= from) return false;
    if (m.start < from + removed || (removed == 0 && m.start < from)) return true;
    m.start += delta;
    m.end += delta;
    return false;
  };
  marks_.erase(std::remove_if(marks_.begin(), marks_.end(), touched), marks_.end());
  shown_ = {-1, -1};
}

void LiveCheck::checkNow() {
  pause_.stop();
  if (running_) {
    again_ = true;
    return;
  }
  start();
}

// The snapshot is a copy of the widget's raw text; turning it into the page text
// happens in the worker, so the UI thread only copies it.
void LiveCheck::start() {
  running_ = true;
  again_ = false;
  deck::CheckOptions options;
  options.page_path = pagePath_ ? pagePath_() : std::string();
  QThreadPool::globalInstance()->start(
      [channel = channel_, checker = checker_, raw = edit_.document()->toRawText(), options, revision = revision_] {
        std::optional<deck::Report> report;
        try {
          report = checker(documentText(raw), options);
        } catch (const std::exception&) {
          // A check that fails shows no marks; the page itself is untouched.
        }
        const std::lock_guard lock(channel->mutex);
        LiveCheck* receiver = channel->receiver;
        if (receiver == nullptr) return;
        QMetaObject::invokeMethod(
            receiver, [receiver, revision, report = std::move(report)] { receiver->finished(revision, report); },
            Qt::QueuedConnection);
      });
}

void LiveCheck::finished(quint64 revision, const std::optional<deck::Report>& report) {
  running_ = false;
  if (revision == revision_ && report) {
    show(*report);
    emit checked();
  }
  if (again_) start();
}

void LiveCheck::show(const deck::Report& report) {
  const bool dark = edit_.palette().color(QPalette::Base).lightness() < 128;
  errorFormat_ = QTextCharFormat();
  errorFormat_.setUnderlineStyle(QTextCharFormat::WaveUnderline);
  errorFormat_.setUnderlineColor(dark ? QColor("#ff6b6b") : QColor("#d00000"));
  warningFormat_ = errorFormat_;
  warningFormat_.setUnderlineColor(dark ? QColor("#ffb347") : QColor("#d98200"));

  marks_.clear();
  marks_.reserve(report.diagnostics.size());
  Line line;
  for (const deck::Diagnostic& d : report.diagnostics) marks_.push_back(markOf(d, line));
  std::stable_sort(marks_.begin(), marks_.end(), [](const Mark& a, const Mark& b) { return a.start < b.start; });
  shown_ = {-1, -1};
  showShown();
}

// Only the marks on the lines in view are the widget's extra selections: the widget
// lays out every line an extra selection touches and asks each one at every paint,
// which a page with thousands of findings could not afford. On a long line, such as
// a page on one line, only those near the characters in view are.
void LiveCheck::showShown() {
  const std::pair<std::ptrdiff_t, std::ptrdiff_t> none{0, 0};
  if (marks_.empty() && shown_ == none) return;
  const auto [top, bottom] = positionsInView(edit_);
  const QTextBlock first = edit_.document()->findBlock(top);
  const QTextBlock last = edit_.document()->findBlock(bottom);
  const int shownFrom = std::max(first.position(), top - kMarkMargin);
  const int shownTo = std::min(last.position() + last.length(), bottom + kMarkMargin);
  const auto before = [](const Mark& m, int position) { return m.start < position; };
  const auto from = std::lower_bound(marks_.begin(), marks_.end(), shownFrom, before);
  const auto to = std::lower_bound(from, marks_.end(), shownTo, before);
  const std::pair<std::ptrdiff_t, std::ptrdiff_t> shown{from - marks_.begin(), to - marks_.begin()};
  if (shown == shown_) return;
  shown_ = shown;
  QList<QTextEdit::ExtraSelection> selections;
  for (auto m = from; m != to; ++m) {
    QTextCursor place(edit_.document());
    place.setPosition(m->start);
    place.setPosition(m->end, QTextCursor::KeepAnchor);
    selections.append({place, m->error ? errorFormat_ : warningFormat_});
  }
  edit_.setExtraSelections(selections);
}

// A line of the page text is a block of the widget, and a column a character of it.
// A place past the end of its line marks the line's last character, and one on an
// empty line the last character before it. `line` keeps the text of the line read
// last, as many findings stand on one line of a page written on one line.
LiveCheck::Mark LiveCheck::markOf(const deck::Diagnostic& diagnostic, Line& line) const {
  const QTextDocument& document = *edit_.document();
  QTextBlock block = document.findBlockByNumber(static_cast<int>(diagnostic.at.line) - 1);
  if (!block.isValid()) block = document.lastBlock();
  int start = static_cast<int>(std::min<std::uint32_t>(diagnostic.at.column, 1u << 30)) - 1;
  while (block.length() <= 1 && block.previous().isValid()) {
    block = block.previous();
    start = block.length();
  }
  if (line.number != block.blockNumber()) {
    line.number = block.blockNumber();
    line.text = block.text();
  }
  const QString& text = line.text;
  start = std::clamp(start, 0, std::max(0, static_cast<int>(text.size()) - 1));
  const int end = text.isEmpty() ? 0 : wordEnd(text, start);
  return {block.position() + start, block.position() + end, diagnostic.severity == deck::Severity::Error,
          QString::fromStdString(diagnostic.message)};
}

// The messages of the marks over `position`, one a line.
QString LiveCheck::messageAt(int position) const {
  QStringList messages;
  for (const Mark& m : marks_) {
    if (m.start <= position && position < m.end) messages << m.message;
  }
  return messages.join(u'\n');
}

bool LiveCheck::eventFilter(QObject* watched, QEvent* event) {
  if (watched != viewport_ || event->type() != QEvent::ToolTip || marks_.empty()) {
    return QObject::eventFilter(watched, event);
  }
  const auto* help = static_cast<QHelpEvent*>(event);
  // The character under the pointer: the cursor position nearest it is after the
  // character when the pointer is over the character's right half.
  const QTextCursor nearest = edit_.cursorForPosition(help->pos());
  int position = nearest.position();
  if (position > nearest.block().position() && help->pos().x() < edit_.cursorRect(nearest).left()) --position;
  const QString message = messageAt(position);
  if (message.isEmpty()) {
    QToolTip::hideText();
    return QObject::eventFilter(watched, event);
  }
  QToolTip::showText(help->globalPos(), plainToolTip(message), edit_.viewport());
  return true;
}

}  // namespace wml::ui
