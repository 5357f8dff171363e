#pragma once
// Variables in text and attribute values: "$name", "$(name)", "$(name:conv)" and "$$".

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wml::deck {

enum class Conversion : std::uint8_t { Default, Escape, Unescape, NoEscape };

// One "$" use in a value: where it starts and how long it is in the value's bytes.
struct VariableUse {
  std::size_t offset = 0;
  std::size_t length = 0;
  bool literal_dollar = false;  // "$$"
  bool valid = true;            // false: a "$" that is neither "$$" nor a reference
  std::string name;             // when valid and not literal
  Conversion conversion = Conversion::Default;
};

// Where one use ends and what it is, read in place: the rule every reader of
// variables follows, for the bytes of a value and for the UTF-16 text of the editor.
struct VariableExtent {
  std::size_t length = 1;  // from the "$"
  bool literal_dollar = false;
  bool valid = false;
  std::size_t name_offset = 0;  // from the "$", when valid and not literal
  std::size_t name_length = 0;
  Conversion conversion = Conversion::Default;
};

// The use that starts at the "$" at `at` of `value`; it reads no further than the
// characters a name and its conversion may hold, so a run of "$(" costs each once.
template <typename Char>
VariableExtent variable_at(std::basic_string_view<Char> value, std::size_t at);
extern template VariableExtent variable_at(std::string_view, std::size_t);
extern template VariableExtent variable_at(std::u16string_view, std::size_t);

// Every "$" of `value` in order.
std::vector<VariableUse> scan_variables(std::string_view value);
// The same, one use at a time, for a value that may hold millions of them.
void for_each_variable(std::string_view value, const std::function<void(const VariableUse&)>& visit);

// True when `name` is a letter or "_" followed by letters, digits and "_" (ASCII).
bool is_variable_name(std::string_view name);

// `value` with each reference replaced by `lookup(name)` (empty when unset), "$$" by
// "$", converted as its conversion asks; `context` is what Default means where the
// value stands (Escape in an href, NoEscape in text). An invalid "$" is kept as written.
using VariableLookup = std::function<std::optional<std::string>(std::string_view name)>;
std::string substitute(std::string_view value, const VariableLookup& lookup, Conversion context);

// URL escaping as the conversions do it (UTF-8 bytes, %XX).
std::string url_escape(std::string_view s);
std::string url_unescape(std::string_view s);

}  // namespace wml::deck
