// Stands in for the checker until it is written: no diagnostics.
#include "wmldeck/check.h"

namespace wml::deck {

std::size_t Report::errors() const { return 0; }
std::size_t Report::warnings() const { return 0; }
std::string render_text(const std::string&, const Report&) { return {}; }
std::string render_json(const std::string&, const Report&) { return {}; }
Report check(std::string_view, const CheckOptions&) { return {}; }

}  // namespace wml::deck
