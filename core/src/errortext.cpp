#include <string>
#include <string_view>

#include "wmlcore/pagefile.h"

namespace wml {

std::string error_box_text(std::string_view message) {
  std::string text(message);
  // Messages that end in a letter or digit get their full stop; "...?" or "..." do not.
  if (!text.empty() && static_cast<unsigned char>(text.back()) > static_cast<unsigned char>('.')) text += '.';
  return text;
}

}  // namespace wml
