// Variable references in values, and the URL escaping their conversions apply.

#include "wmldeck/variables.h"

#include <algorithm>
#include <array>
#include <utility>

#include "wmlcore/codepage.h"

namespace wml::deck {

namespace {

template <typename Char>
bool is_name_start(Char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
template <typename Char>
bool is_name_rest(Char c) {
  return is_name_start(c) || (c >= '0' && c <= '9');
}

// The conversions a reference may ask for, by the names WML gives them.
constexpr std::array<std::pair<std::string_view, Conversion>, 6> kConversions{{
    {"e", Conversion::Escape},
    {"escape", Conversion::Escape},
    {"u", Conversion::Unescape},
    {"unesc", Conversion::Unescape},
    {"n", Conversion::NoEscape},
    {"noesc", Conversion::NoEscape},
}};

// Reads the use that starts at the "$" at `at`.
VariableUse read_use(std::string_view v, std::size_t at) {
  const VariableExtent extent = variable_at(v, at);
  VariableUse use;
  use.offset = at;
  use.length = extent.length;
  use.literal_dollar = extent.literal_dollar;
  use.valid = extent.valid;
  use.conversion = extent.conversion;
  if (extent.valid && !extent.literal_dollar)
    use.name = std::string(v.substr(at + extent.name_offset, extent.name_length));
  return use;
}

}  // namespace

template <typename Char>
VariableExtent variable_at(std::basic_string_view<Char> v, std::size_t at) {
  VariableExtent use;
  const std::size_t next = at + 1;
  if (next < v.size() && v[next] == '$') {
    use.length = 2;
    use.literal_dollar = true;
    use.valid = true;
  } else if (next < v.size() && v[next] == '(') {
    // The name and its conversion are read as far as their characters go and no
    // further, so a run of "$(" costs each byte once.
    std::size_t end = next + 1;
    while (end < v.size() && is_name_rest(v[end])) ++end;
    const std::size_t name_length = end - next - 1;
    if (name_length == 0 || !is_name_start(v[next + 1])) return use;
    Conversion conversion = Conversion::Default;
    if (end < v.size() && v[end] == ':') {
      const std::size_t conv_start = end + 1;
      end = conv_start;
      while (end < v.size() && is_name_start(v[end])) ++end;
      const auto conv = v.substr(conv_start, end - conv_start);
      const auto* found = std::find_if(kConversions.begin(), kConversions.end(), [&](const auto& c) {
        return std::equal(conv.begin(), conv.end(), c.first.begin(), c.first.end());
      });
      if (found == kConversions.end()) return use;
      conversion = found->second;
    }
    if (end >= v.size() || v[end] != ')') return use;
    use.conversion = conversion;
    use.length = end + 1 - at;
    use.name_offset = 2;
    use.name_length = name_length;
    use.valid = true;
  } else if (next < v.size() && is_name_start(v[next])) {
    std::size_t end = next;
    while (end < v.size() && is_name_rest(v[end])) ++end;
    use.length = end - at;
    use.name_offset = 1;
    use.name_length = end - next;
    use.valid = true;
  }
  return use;
}

template VariableExtent variable_at(std::string_view, std::size_t);
template VariableExtent variable_at(std::u16string_view, std::size_t);

bool is_variable_name(std::string_view name) {
  if (name.empty() || !is_name_start(name[0])) return false;
  return std::all_of(name.begin() + 1, name.end(), is_name_rest<char>);
}

void for_each_variable(std::string_view value, const std::function<void(const VariableUse&)>& visit) {
  for (std::size_t p = value.find('$'); p != std::string_view::npos; p = value.find('$', p)) {
    const VariableUse use = read_use(value, p);
    visit(use);
    p += use.length;
  }
}

std::vector<VariableUse> scan_variables(std::string_view value) {
  std::vector<VariableUse> uses;
  for_each_variable(value, [&](const VariableUse& use) { uses.push_back(use); });
  return uses;
}

std::string substitute(std::string_view value, const VariableLookup& lookup, Conversion context) {
  std::string out;
  std::size_t copied = 0;
  for_each_variable(value, [&](const VariableUse& use) {
    out.append(value.substr(copied, use.offset - copied));
    copied = use.offset + use.length;
    if (!use.valid) {
      out.append(value.substr(use.offset, use.length));
    } else if (use.literal_dollar) {
      out += '$';
    } else {
      const std::string found = lookup ? lookup(use.name).value_or(std::string()) : std::string();
      switch (use.conversion == Conversion::Default ? context : use.conversion) {
        case Conversion::Escape:
          out += url_escape(found);
          break;
        case Conversion::Unescape:
          out += url_unescape(found);
          break;
        case Conversion::Default:
        case Conversion::NoEscape:
          out += found;
          break;
      }
    }
  });
  out.append(value.substr(copied));
  return out;
}

// Everything but the unreserved characters of a URL is escaped, so a value can stand
// anywhere in an address, a query included.
std::string url_escape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    const bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                            std::string_view("-_.!~*'()").find(ch) != std::string_view::npos;
    if (unreserved) {
      out += ch;
    } else {
      out += '%';
      out += hex_digit(c >> 4);
      out += hex_digit(c);
    }
  }
  return out;
}

// A "%" not followed by two hex digits stays as it is.
std::string url_unescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto digit = [&](std::size_t k) { return hex_digit_value(static_cast<unsigned char>(s[k])); };
    if (s[i] == '%' && i + 2 < s.size() && digit(i + 1) >= 0 && digit(i + 2) >= 0) {
      out += static_cast<char>(digit(i + 1) * 16 + digit(i + 2));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace wml::deck
