#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "wmlcore/ioerror.h"

namespace {

struct BoxCase {
  const char* name;
  std::string_view message;
  std::string_view shown;
};
void PrintTo(const BoxCase& c, std::ostream* os) { *os << c.name; }

class ErrorBoxText : public testing::TestWithParam<BoxCase> {};

// The window and wmlconv show the same text; the full stop depends only on the
// last character's place in character order, so "." itself and "!" get none.
TEST_P(ErrorBoxText, AddsAFullStopAfterACharacterThatComesAfterIt) {
  EXPECT_EQ(wml::error_box_text(GetParam().message), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(Cases, ErrorBoxText,
                         testing::Values(BoxCase{"letter", "File not found", "File not found."},
                                         BoxCase{"digit", "I/O error 1005", "I/O error 1005."},
                                         BoxCase{"full_stop", "Disk full.", "Disk full."},
                                         BoxCase{"bang", "Stop!", "Stop!"}, BoxCase{"slash", "a/", "a/."},
                                         BoxCase{"comma", "a,", "a,"}, BoxCase{"high_byte", "\xC0", "\xC0."},
                                         BoxCase{"empty", "", ""}),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
