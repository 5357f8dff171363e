#pragma once
// What the parser's bare "syntax error" means, in words: the prolog is read again up
// to the fault for the token found there and what the prolog wanted in its place.

#include <cstddef>
#include <string>
#include <string_view>

namespace wml::deck {

// The message for a syntax error at `offset` of `text`, a page as the editor holds it:
// such errors stand in the prolog, before the root element or inside the document type.
std::string explain_syntax_error(std::string_view text, std::size_t offset);

}  // namespace wml::deck
