#pragma once
// What each element and attribute of WML is for, in one line, as hover shows it.

#include <string_view>

namespace wml::lsp {

// The meaning of element `name`, empty when it is none of WML's.
std::string_view element_meaning(std::string_view name);
// The meaning of attribute `name` on `element`, empty when none is known.
std::string_view attribute_meaning(std::string_view element, std::string_view name);

}  // namespace wml::lsp
