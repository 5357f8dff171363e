#include "wmlui/search.h"

#include <QRegularExpressionMatchIterator>

#include <algorithm>

namespace wml::ui {
namespace {

// Before a match and after it, for whole words: no letter, digit or "_".
const QString kWordBefore = QStringLiteral("(?<![\\p{L}\\p{N}_])(?:");
const QString kWordAfter = QStringLiteral(")(?![\\p{L}\\p{N}_])");

// The first match of `iterator` that holds a character.
QRegularExpressionMatch firstFilled(QRegularExpressionMatchIterator iterator) {
  while (iterator.hasNext()) {
    QRegularExpressionMatch match = iterator.next();
    if (match.capturedLength() > 0) return match;
  }
  return {};
}

}  // namespace

Search::Search(const QString& pattern, FindOptions options) : pattern_(pattern), options_(options) {
  QString expression = options.regularExpression ? pattern : QRegularExpression::escape(pattern);
  if (options.wholeWords) expression = kWordBefore + expression + kWordAfter;
  QRegularExpression::PatternOptions flags = QRegularExpression::MultilineOption;
  if (!options.matchCase) flags |= QRegularExpression::CaseInsensitiveOption;
  expression_ = QRegularExpression(expression, flags);
  if (isValid()) expression_.optimize();
}

QRegularExpressionMatch Search::forward(const QString& text, qsizetype from) const {
  if (!isValid() || from > text.size()) return {};
  return firstFilled(expression_.globalMatch(text, std::max<qsizetype>(from, 0)));
}

// A regular expression is matched forwards only: the last match before a place is
// looked for in a stretch before it that doubles until one holds a match.
QRegularExpressionMatch Search::backward(const QString& text, qsizetype before) const {
  if (!isValid()) return {};
  before = std::min(before, text.size());
  for (qsizetype stretch = 4096; before > 0; stretch *= 2) {
    const qsizetype from = std::max<qsizetype>(before - stretch, 0);
    QRegularExpressionMatch last;
    QRegularExpressionMatchIterator iterator = expression_.globalMatch(text, from);
    while (iterator.hasNext()) {
      QRegularExpressionMatch match = iterator.next();
      if (match.capturedStart() >= before) break;
      if (match.capturedLength() > 0) last = match;
    }
    if (last.hasMatch() || from == 0) return last;
  }
  return {};
}

QRegularExpressionMatch Search::exactly(const QString& text, qsizetype start, qsizetype end) const {
  if (!isValid() || start >= end) return {};
  QRegularExpressionMatch match =
      expression_.match(text, start, QRegularExpression::NormalMatch, QRegularExpression::AnchorAtOffsetMatchOption);
  if (match.hasMatch() && match.capturedEnd() == end) return match;
  return {};
}

// One iterator for all the matches: each new match would check the text from its
// place to the end again, which for many matches in a large page is quadratic.
void Search::forEach(const QString& text, const std::function<void(const QRegularExpressionMatch&)>& visit) const {
  if (!isValid()) return;
  QRegularExpressionMatchIterator iterator = expression_.globalMatch(text);
  while (iterator.hasNext()) {
    const QRegularExpressionMatch match = iterator.next();
    if (match.capturedLength() > 0) visit(match);
  }
}

Search::Tally Search::tally(const QString& text, qsizetype at) const {
  Tally tally;
  forEach(text, [&](const QRegularExpressionMatch& match) {
    ++tally.total;
    if (match.capturedStart() < at) ++tally.before;
  });
  return tally;
}

QString Search::replacement(const QRegularExpressionMatch& match, const QString& after) const {
  if (!options_.regularExpression) return after;
  QString out;
  out.reserve(after.size());
  for (qsizetype i = 0; i < after.size(); ++i) {
    const QChar c = after[i];
    if (c != u'\\' || i + 1 == after.size()) {
      out += c;
      continue;
    }
    const QChar next = after[i + 1];
    if (next == u'\\') {
      out += next;
      ++i;
    } else if (next.isDigit()) {
      int group = next.digitValue();
      ++i;
      if (i + 1 < after.size() && after[i + 1].isDigit() &&
          group * 10 + after[i + 1].digitValue() <= expression_.captureCount()) {
        group = group * 10 + after[++i].digitValue();
      }
      out += match.captured(group);
    } else {
      out += c;
    }
  }
  return out;
}

std::optional<LinePlace> parseLinePlace(const QString& typed) {
  const QStringList parts = typed.split(u':');
  if (parts.size() > 2) return std::nullopt;
  LinePlace place;
  bool ok = false;
  place.line = parts[0].trimmed().toInt(&ok);
  if (!ok || place.line < 1) return std::nullopt;
  if (parts.size() == 2) {
    place.column = parts[1].trimmed().toInt(&ok);
    if (!ok || place.column < 1) return std::nullopt;
  }
  return place;
}

}  // namespace wml::ui
