#pragma once
// Finding text in the editor: a pattern and its options as one regular expression,
// matched over the text as the widget holds it with each line break one "\n", so
// that a match's place is a widget position. A match of no characters is never a
// match: it could not be selected, stepped over or replaced.

#include <QRegularExpression>
#include <QString>

#include <functional>
#include <optional>

namespace wml::ui {

struct FindOptions {
  bool matchCase = false;   // without it, letters match in either case, "ё" and "Ё" too
  bool wholeWords = false;  // no letter, digit or "_" right before or after a match
  bool regularExpression = false;
};

class Search {
public:
  Search() = default;  // finds nothing
  Search(const QString& pattern, FindOptions options);

  bool isEmpty() const { return pattern_.isEmpty(); }
  bool isValid() const { return !isEmpty() && expression_.isValid(); }
  QString errorString() const { return expression_.errorString(); }
  bool regularExpression() const { return options_.regularExpression; }

  // The first match that starts at or after `from`.
  QRegularExpressionMatch forward(const QString& text, qsizetype from) const;
  // The last match that starts before `before`.
  QRegularExpressionMatch backward(const QString& text, qsizetype before) const;
  // The match that covers exactly `start` to `end`, as a selected match does.
  QRegularExpressionMatch exactly(const QString& text, qsizetype start, qsizetype end) const;

  // Every match of `text` in turn, in one pass over it.
  void forEach(const QString& text, const std::function<void(const QRegularExpressionMatch&)>& visit) const;

  struct Tally {
    qsizetype total = 0;
    qsizetype before = 0;  // of them, those that start before the place asked about
  };
  Tally tally(const QString& text, qsizetype at) const;

  // What replaces `match`: `after` itself, or for a regular expression `after` with
  // "\1" to "\99" the groups it captured and "\\" one backslash.
  QString replacement(const QRegularExpressionMatch& match, const QString& after) const;

private:
  QString pattern_;
  FindOptions options_;
  QRegularExpression expression_;
};

// A place asked for as "line" or "line:column", both counted from 1; a missing
// column is 1. Spaces around the numbers are allowed.
struct LinePlace {
  int line = 1;
  int column = 1;
};
std::optional<LinePlace> parseLinePlace(const QString& typed);

}  // namespace wml::ui
