#pragma once
// File names as text: a name is any bytes but "/" and zero, so one written to a
// terminal or a log can hold a line break that forges a line, or bytes that are
// no UTF-8 and that no JSON string can carry.

#include <cstddef>
#include <string>
#include <string_view>

namespace wml {

// `name` as GNU tools write it with --quoting-style=shell-escape in a UTF-8 locale,
// which a shell reads back as the same bytes: a name of plain characters as it is,
// others in single quotes (or double quotes, for a single quote among plain
// characters), a control character or a byte that is no UTF-8 as $'\n' or $'\377'.
std::string shell_quoted(std::string_view name);

}  // namespace wml
