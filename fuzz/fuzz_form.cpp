// Form data and addresses on whatever bytes the fuzzer makes up: the first line is an
// accept-charset list, the second a charset name to send in, and each line after them
// a field, its name before the first "=". The form must come out in the letters of
// application/x-www-form-urlencoded, one "&" between fields, and the charset chosen
// from the list must be one of its names; never a crash, a hang or a leak.
//   fuzz_form [corpus dir] -max_total_time=60

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "wmlpreview/web.h"

namespace {

bool hex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

bool plain(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '*' || c == '+';
}

std::string_view next_line(std::string_view& bytes) {
  const std::size_t end = bytes.find('\n');
  const std::string_view line = bytes.substr(0, end);
  bytes.remove_prefix(end == std::string_view::npos ? bytes.size() : end + 1);
  return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string_view list = next_line(bytes);
  const std::string_view charset = next_line(bytes);
  std::vector<std::pair<std::string, std::string>> fields;
  while (!bytes.empty()) {
    const std::string_view line = next_line(bytes);
    const std::size_t equals = line.find('=');
    fields.emplace_back(line.substr(0, equals),
                        equals == std::string_view::npos ? std::string_view() : line.substr(equals + 1));
  }

  const std::string chosen = wml::preview::first_readable_charset(list);
  if (!chosen.empty() && list.find(chosen) == std::string_view::npos) std::abort();

  const std::string form = wml::preview::encode_form(fields, charset);
  std::size_t separators = 0;
  for (std::size_t i = 0; i < form.size(); ++i) {
    const char c = form[i];
    if (c == '&') {
      ++separators;
    } else if (c == '%') {
      if (i + 2 >= form.size()) std::abort();
      if (!hex(form[i + 1]) || !hex(form[i + 2])) std::abort();
      i += 2;
    } else if (c != '=' && !plain(c)) {
      std::abort();
    }
  }
  if (separators + 1 != std::max<std::size_t>(fields.size(), 1)) std::abort();

  for (const std::string_view address : {list, charset}) {
    const std::string scheme = wml::preview::scheme_of(address);
    if (scheme.size() >= address.size() || address[scheme.size()] != ':') {
      if (!scheme.empty()) std::abort();
    }
    if (wml::preview::is_web_address(address) && scheme != "http" && scheme != "https") std::abort();
    const std::string card = wml::preview::card_of(address);
    if (card.size() > address.size()) std::abort();
  }
  return 0;
}
