// The editor's two conversion commands and the window's document buffer.

#include "wmlcore/convert.h"
#include "wmlcore/editor.h"

namespace wml {

std::string waptext;

void ansi2wap(const Editor& source, std::string& buffer) {
  const std::string text = source.text();
  buffer.clear();  // nothing of the old page is copied when the buffer grows
  buffer.resize(wap_length_from_ansi(text));
  convert_ansi_to_wap(text, buffer.data());
}

void wap2ansi(std::string& buffer, Editor& source) {
  buffer.resize(convert_wap_to_ansi(buffer, buffer.data()));
  source.setTextCrLf(buffer);
}

}  // namespace wml
