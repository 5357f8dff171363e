#pragma once
// What the checker's passes share: the page and its deck, the report being filled
// and the sink of its diagnostics. Each pass is a function of one CheckRun; check.cpp
// holds the table that names them and runs them in order.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "wmldeck/check.h"
#include "wmldeck/schema.h"

namespace wml::deck::checking {

// The most diagnostics a report holds, the first by position; a page of millions of
// faults gets these and a count of the rest.
constexpr std::size_t kMaxDiagnostics = 10000;

class Sink {
public:
  // False when the report is full of diagnostics before `offset`: the caller may then
  // skip building the message.
  bool wants(std::size_t offset) {
    if (kept_.size() < kMaxDiagnostics || offset < threshold_) return true;
    ++dropped_;
    return false;
  }

  void add(DiagId id, Position at, std::initializer_list<std::string_view> args = {}) {
    if (!wants(at.offset)) return;
    kept_.push_back(diagnose(id, at, args));
    if (kept_.size() >= 2 * kMaxDiagnostics) trim();
  }

  // Faults counted but never built, such as a reading's beyond its first.
  void left_out(std::size_t n) { dropped_ += n; }

  std::vector<Diagnostic> finish() {
    trim();
    if (dropped_ > 0) {
      Position at = kept_.back().at;
      kept_.push_back(diagnose(DiagId::TooMany, at, {std::to_string(dropped_)}));
    }
    return std::move(kept_);
  }

private:
  void trim() {
    std::stable_sort(kept_.begin(), kept_.end(),
                     [](const Diagnostic& a, const Diagnostic& b) { return a.at.offset < b.at.offset; });
    if (kept_.size() > kMaxDiagnostics) {
      dropped_ += kept_.size() - kMaxDiagnostics;
      kept_.resize(kMaxDiagnostics);
      threshold_ = kept_.back().at.offset;
    }
  }

  std::vector<Diagnostic> kept_;
  std::size_t dropped_ = 0;
  std::size_t threshold_ = SIZE_MAX;
};

// One check of one page: what every pass reads, and where it reports.
struct CheckRun {
  std::string_view text;
  const Parsed& parsed;
  const Deck& deck;
  const std::vector<std::size_t>& lines;
  const CheckOptions& options;
  Report& report;
  Sink& sink;
  Version version;
  std::vector<const ElementRule*> rules;  // of each node; nullptr for text and unknown elements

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
void check_anchor_tasks(CheckRun& run);
void check_links(CheckRun& run);      // check_links.cpp
void check_variables(CheckRun& run);  // check_variables.cpp
void check_runaways(CheckRun& run);   // check_runaways.cpp
void check_compiled_size(CheckRun& run);

// Each diagnostic's columns of the file `reading` was read from (of `text` itself
// when null), and its offset the byte there.
void place_in_file(std::vector<Diagnostic>& diagnostics, const std::vector<std::size_t>& lines, std::string_view text,
                   const Reading* reading);

// Past the comment or processing instruction at `at` ("<" in a text's source), which
// the text read does not hold; past the "<" of anything else (a CDATA section's
// text is the text's own).
std::size_t past_markup(std::string_view text, std::size_t at);

}  // namespace wml::deck::checking
