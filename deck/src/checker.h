#pragma once
// What the checker's passes share: the page and its deck, the report being filled
// and the sink of its diagnostics. Each pass is a function of one CheckRun; check.cpp
// holds the table that names them and runs them in order.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "wmldeck/check.h"
#include "wmldeck/compile.h"
#include "wmldeck/schema.h"
#include "wmli18n/messages.h"

namespace wml::deck::checking {

// The most diagnostics a report holds, the first by position; a page of millions of
// faults gets these and a count of the rest.
constexpr std::size_t kMaxDiagnostics = 10000;

class Sink {
public:
  // `max_errors`: the report stops at its error of that number, and a note counts
  // what came after; 0, it goes on to the end.
  explicit Sink(std::size_t max_errors = 0) : max_errors_(max_errors) {}

  // False when the report is full of diagnostics before `offset`: the caller may then
  // skip building the message of its diagnostic, of `severity`.
  bool wants(std::size_t offset, Severity severity = Severity::Error) {
    if (kept_.size() < kMaxDiagnostics || offset < threshold_) return true;
    drop(severity);
    return false;
  }

  void add(DiagId id, Position at, std::initializer_list<std::string_view> args = {}) {
    if (!wants(at.offset, diag_severity(id))) return;
    kept_.push_back(diagnose(id, at, args));
    if (kept_.size() >= 2 * kMaxDiagnostics) trim();
  }

  // Faults counted but never built, such as a reading's beyond its first.
  void left_out(std::size_t n) { dropped_ += n; }

  // Takes in what `other` was given, as if it had been added here after what this
  // sink was given. The report keeps the first diagnostics by their place, those at
  // one place in the order they came, and counts the rest, so it is the same
  // whichever sink a diagnostic came through.
  void merge(Sink&& other) {
    other.trim();
    kept_.insert(kept_.end(), std::make_move_iterator(other.kept_.begin()), std::make_move_iterator(other.kept_.end()));
    dropped_ += other.dropped_;
    dropped_errors_ += other.dropped_errors_;
    if (kept_.size() >= 2 * kMaxDiagnostics) trim();
  }

  std::vector<Diagnostic> finish() {
    trim();
    if (max_errors_ > 0) cut_after_errors();
    if (dropped_ > 0) {
      Position at = kept_.back().at;
      kept_.push_back(diagnose(DiagId::TooMany, at, {std::to_string(dropped_)}));
    }
    return std::move(kept_);
  }

private:
  void drop(Severity severity) {
    ++dropped_;
    dropped_errors_ += severity == Severity::Error;
  }

  void trim() {
    std::stable_sort(kept_.begin(), kept_.end(),
                     [](const Diagnostic& a, const Diagnostic& b) { return a.at.offset < b.at.offset; });
    if (kept_.size() > kMaxDiagnostics) {
      for (std::size_t i = kMaxDiagnostics; i < kept_.size(); ++i) drop(kept_[i].severity);
      kept_.resize(kMaxDiagnostics);
      threshold_ = kept_.back().at.offset;
    }
  }

  // Everything after the error of number max_errors_ left out, the diagnostics a full
  // report dropped among them, and counted in a note in its place.
  void cut_after_errors() {
    std::size_t errors = 0, end = 0;
    while (end < kept_.size() && errors < max_errors_) errors += kept_[end++].severity == Severity::Error;
    if (errors < max_errors_ || (end == kept_.size() && dropped_ == 0)) return;
    for (std::size_t i = end; i < kept_.size(); ++i) drop(kept_[i].severity);
    const std::size_t warnings = dropped_ - dropped_errors_;
    std::string left;
    const std::string errors_left =
        fill_in(translated_n("{0} more error", "{0} more errors", dropped_errors_), {std::to_string(dropped_errors_)});
    const std::string warnings_left =
        fill_in(translated_n("{0} warning", "{0} warnings", warnings), {std::to_string(warnings)});
    if (dropped_errors_ > 0 && warnings > 0)
      left = fill_in(translated("{0} and {1}"), {errors_left, warnings_left});
    else
      left = dropped_errors_ > 0 ? errors_left : warnings_left;
    const Position at = kept_[end - 1].at;
    kept_.resize(end);
    dropped_ = dropped_errors_ = 0;
    kept_.push_back(diagnose(DiagId::ErrorsLeftOut, at, {left, std::to_string(max_errors_)}));
  }

  std::vector<Diagnostic> kept_;
  std::size_t dropped_ = 0, dropped_errors_ = 0;
  std::size_t threshold_ = SIZE_MAX;
  std::size_t max_errors_;
};

// One check of one page: what every pass reads, and where it reports.
struct CheckRun {
  std::string_view text;
  const Parsed& parsed;
  const Deck& deck;
  const std::vector<std::size_t>& lines;
  const CheckOptions& options;
  Report& report;  // filled by the compiled size alone, which runs last
  Sink& sink;
  Version version;
  std::span<const ElementRule* const> rules;  // of each node; nullptr for text and unknown elements

  Position place(std::size_t offset) const { return position_of(lines, offset); }
};

// The passes, which check.cpp runs in the order of its table.
void check_encoding(CheckRun& run);  // check_encoding.cpp
void check_well_formed(CheckRun& run);
void check_document_type(CheckRun& run);
void check_entities(CheckRun& run);
void check_elements(CheckRun& run);  // check_content.cpp
void check_ids(CheckRun& run);       // check_identity.cpp
void check_timers(CheckRun& run);
void check_do_names(CheckRun& run);
void check_events(CheckRun& run);
void check_anchor_tasks(CheckRun& run);
void check_links(CheckRun& run);      // check_links.cpp
void check_variables(CheckRun& run);  // check_variables.cpp
void check_runaways(CheckRun& run);   // check_runaways.cpp
// The compiled size against the limits, or why it is not known; last of all, once
// the deck is compiled.
void check_compiled_size(CheckRun& run, const std::variant<std::string, CompileError>& compiled);

// Each diagnostic's columns of the file `reading` was read from (of `text` itself
// when null), and its offset the byte there.
void place_in_file(std::vector<Diagnostic>& diagnostics, const std::vector<std::size_t>& lines, std::string_view text,
                   const Reading* reading);

// Past the comment or processing instruction at `at` ("<" in a text's source), which
// the text read does not hold; past the "<" of anything else (a CDATA section's
// text is the text's own).
std::size_t past_markup(std::string_view text, std::size_t at);

}  // namespace wml::deck::checking
