#include "wmlpreview/web.h"

#include <iconv.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <optional>

#include "wmlcore/utf8.h"

namespace wml::preview {

namespace {

char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return std::string(s);
}

// A converter from UTF-8 into a charset, closed when it goes.
class Encoder {
public:
  explicit Encoder(const std::string& charset) : cd_(::iconv_open(charset.c_str(), "UTF-8")) {}
  ~Encoder() {
    if (ok()) ::iconv_close(cd_);
  }
  Encoder(const Encoder&) = delete;
  Encoder& operator=(const Encoder&) = delete;
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  // One character's UTF-8 bytes in the charset; nullopt when it has none for it.
  std::optional<std::string> encode(std::string_view utf8) {
    char out[16];
    char* in = const_cast<char*>(utf8.data());
    std::size_t in_left = utf8.size();
    char* to = out;
    std::size_t out_left = sizeof out;
    ::iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    if (::iconv(cd_, &in, &in_left, &to, &out_left) == static_cast<std::size_t>(-1) || in_left != 0)
      return std::nullopt;
    // A stateful charset ends its character back in its first state.
    if (::iconv(cd_, nullptr, nullptr, &to, &out_left) == static_cast<std::size_t>(-1)) return std::nullopt;
    return std::string(out, static_cast<std::size_t>(to - out));
  }

private:
  iconv_t cd_;
};

void escape_bytes(std::string_view bytes, std::string& out) {
  static const char kHex[] = "0123456789ABCDEF";
  for (const char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '*') {
      out += ch;
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
}

void encode_value(std::string_view utf8, Encoder& encoder, std::string& out) {
  for (std::size_t i = 0; i < utf8.size();) {
    const Utf8Char u = read_utf8(utf8.data() + i, utf8.size() - i);
    const std::size_t length = u.fault == Utf8Fault::None ? u.length : 1;
    const std::string_view one = utf8.substr(i, length);
    i += length;
    if (u.fault != Utf8Fault::None) {
      escape_bytes("?", out);
      continue;
    }
    if (auto bytes = encoder.encode(one))
      escape_bytes(*bytes, out);
    else
      escape_bytes("&#" + std::to_string(static_cast<std::uint32_t>(u.code)) + ";", out);
  }
}

}  // namespace

bool is_web_address(std::string_view address) {
  const std::string scheme = scheme_of(address);
  return (scheme == "http" || scheme == "https") && address.substr(scheme.size()).starts_with("://");
}

std::string scheme_of(std::string_view href) {
  std::string scheme;
  for (const char c : href) {
    if (c == ':') return scheme;
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    if (!letter && (scheme.empty() || !other)) return {};
    scheme += lower_ascii(c);
  }
  return {};
}

std::string card_of(std::string_view address) {
  const std::size_t hash = address.find('#');
  return hash == std::string_view::npos ? std::string() : std::string(address.substr(hash + 1));
}

std::string first_readable_charset(std::string_view list) {
  std::size_t from = 0;
  while (from <= list.size()) {
    std::size_t to = list.find_first_of(", ", from);
    if (to == std::string_view::npos) to = list.size();
    const std::string name = trimmed(list.substr(from, to - from));
    if (!name.empty() && Encoder(name).ok()) return name;
    from = to + 1;
  }
  return {};
}

std::string encode_form(const std::vector<std::pair<std::string, std::string>>& fields, std::string_view charset) {
  Encoder encoder(charset.empty() ? std::string("UTF-8") : std::string(charset));
  Encoder utf8("UTF-8");
  Encoder& used = encoder.ok() ? encoder : utf8;
  std::string out;
  for (const auto& [name, value] : fields) {
    if (!out.empty()) out += '&';
    encode_value(name, used, out);
    out += '=';
    encode_value(value, used, out);
  }
  return out;
}

}  // namespace wml::preview
