#include "wmldeck/compile.h"

namespace wml::deck {

std::optional<std::string> gateway_encoded(const Deck&) { return std::nullopt; }

}  // namespace wml::deck
