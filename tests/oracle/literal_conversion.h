#pragma once
// The conversions done the slow, obvious way: 66 replace-all steps over the whole text,
// one letter after the other. The fast single-pass kernels are checked against it.

#include <string>

namespace oracle {

// Every occurrence of `pattern`, scanned left to right, replaced by `replacement`;
// the scan resumes behind each match and never looks at inserted text.
std::string replace_all(const std::string& text, const std::string& pattern, const std::string& replacement);

// а..я (0xE0..0xFF), then А..Я (0xC0..0xDF), then Ё (0xA8), then ё (0xB8).
std::string literal_ansi_to_wap(std::string text);
std::string literal_wap_to_ansi(std::string text);

}  // namespace oracle
