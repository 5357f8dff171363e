#include "wmli18n/messages.h"

#include <libintl.h>

#include <clocale>
#include <filesystem>
#include <system_error>

namespace wml {
namespace {

constexpr const char* kDomain = "wmledit";

// The catalogues' folder: share/locale beside the running program's bin folder
// when that holds ours, else the build's.
std::string catalogue_dir() {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    const std::filesystem::path installed = self.parent_path() / WML_LOCALE_FROM_BIN;
    if (std::filesystem::exists(installed / "ru" / "LC_MESSAGES" / "wmledit.mo", ec)) return installed.string();
  }
  return WML_LOCALE_BUILT;
}

}  // namespace

void init_messages() {
  std::setlocale(LC_MESSAGES, "");
  bindtextdomain(kDomain, catalogue_dir().c_str());
  // Whatever the locale's character set, the messages are UTF-8 as every other
  // text these programs write.
  bind_textdomain_codeset(kDomain, "UTF-8");
}

const char* translated(const char* english) { return dgettext(kDomain, english); }

const char* translated_n(const char* one, const char* many, unsigned long n) {
  return dngettext(kDomain, one, many, n);
}

std::string fill_in(std::string_view text, std::initializer_list<std::string_view> args) {
  std::string out;
  out.reserve(text.size() + 32);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '{' && i + 2 < text.size() && text[i + 2] == '}' && text[i + 1] >= '0' && text[i + 1] <= '9') {
      const auto n = static_cast<std::size_t>(text[i + 1] - '0');
      if (n < args.size()) out += args.begin()[n];
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace wml
