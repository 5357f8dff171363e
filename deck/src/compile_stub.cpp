// Stands in for the compile step until it is written.
#include "wmldeck/compile.h"

namespace wml::deck {

std::variant<std::string, CompileError> compile(const Deck&) { return CompileError{"not built"}; }

}  // namespace wml::deck
