#pragma once
// The functions a WMLScript unit declares, read from their headers alone, and the
// call a deck's link makes ("calc.wmls#add(1,'x')").

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wml::script {

struct Function {
  std::string name;
  std::size_t parameters = 0;
  bool is_extern = false;  // only an extern function can be called from a deck
  std::uint32_t line = 1;
};

// Every "[extern] function NAME(a, b)" header that stands outside any function's
// body, in the order of the source; comments and string literals are passed over.
// A header that is not well formed is left out: the compiler reports it.
std::vector<Function> declared_functions(std::string_view source);

// The call a link's fragment makes, its %-escapes already undone: "add(1,'x,y')" is
// add with 2 arguments. nullopt when it is no call: no name, no parentheses, an
// unclosed string or parenthesis, an empty argument, or text after the ")".
struct Call {
  std::string function;
  std::size_t arguments = 0;
};
std::optional<Call> parse_call(std::string_view fragment);

// At most `limit` bytes of the script at `path`; nullopt when it cannot be read or
// is longer than that.
std::optional<std::string> read_script(const std::string& path, std::size_t limit);

}  // namespace wml::script
