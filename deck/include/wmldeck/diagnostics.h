#pragma once
// What the checker reports: each diagnostic is a place, an id from the one table of
// messages, and the words that fill that message.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "wmldeck/deck.h"

namespace wml::deck {

enum class Severity : std::uint8_t { Error, Warning };

// Every message the checker can give; the table in diagnostics.cpp holds each one's
// severity and text.
enum class DiagId : std::uint16_t;

struct Diagnostic {
  DiagId id;
  Severity severity;
  Position at;
  std::string message;  // UTF-8, complete: the table's text with its arguments filled in
};

// The phones' limits on a compiled deck, smallest first.
inline constexpr std::size_t kPhoneLimits[] = {1397, 1492, 2048};

struct Report {
  std::vector<Diagnostic> diagnostics;       // in order of position
  std::optional<std::size_t> compiled_size;  // bytes of WBXML, when the deck compiled
  std::size_t errors() const;
  std::size_t warnings() const;
};

// "PATH:LINE:COLUMN: error: message" lines, then "PATH: N errors, N warnings, compiled N bytes".
std::string render_text(const std::string& path, const Report& report);
// The same as one JSON object a line.
std::string render_json(const std::string& path, const Report& report);

}  // namespace wml::deck
