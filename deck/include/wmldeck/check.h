#pragma once
// The deck checker: well-formedness, encoding, document type, content model, ids and
// links, variables and the compiled size, each fault a diagnostic at its place.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "wmldeck/diagnostics.h"

namespace wml::deck {

struct CheckOptions {
  // The page's own path, so that relative links to other page files are checked
  // beside it; empty for a page not yet saved (those links are then left alone).
  std::string page_path;
  // Reads another page file as the editor would hold it; nullopt when it does not
  // exist. Unset: the page files are read from disk.
  std::function<std::optional<std::string>(const std::string& path)> read_page;
  bool compile = true;  // compile to WBXML and check its size
};

// Checks `text`, a page as the editor holds it.
Report check(std::string_view text, const CheckOptions& options = {});
// The same for a caller that has parsed `text` already: `parsed` is parse(text).
Report check_parsed(std::string_view text, const Parsed& parsed, const CheckOptions& options = {});

}  // namespace wml::deck
