// The conversions as callers see them: the lengths, the whole texts and a page in
// chunks. The loops themselves are the kernels of the processor's instruction set.

#include "wmlcore/convert.h"

#include <algorithm>
#include <cstring>

#include "kernels.h"
#include "reference_form.h"

namespace wml {
namespace {

using form::kAnsi;
using form::letter_at;

constexpr std::array<std::string_view, 32> ref_views(unsigned first) {
  std::array<std::string_view, 32> v{};
  for (unsigned i = 0; i < 32; ++i) v[i] = std::string_view(kAnsi.out[first + i].data(), kRefLength);
  return v;
}

}  // namespace

const std::array<std::string_view, 32> lowerrefs = ref_views(0xE0);
const std::array<std::string_view, 32> upperrefs = ref_views(0xC0);

std::size_t wap_length_from_ansi(std::string_view ansi) {
  return active_kernels().wap_length_from_ansi(ansi.data(), ansi.size());
}

std::size_t convert_ansi_to_wap(std::string_view ansi, char* out) {
  return active_kernels().convert_ansi_to_wap(ansi.data(), ansi.size(), out);
}

std::size_t TextToWap::convert(std::string_view chunk, char* out) {
  return active_kernels().convert_text_to_page(chunk.data(), chunk.size(), out, after_cr_);
}

std::size_t WapToAnsi::convert(std::string_view chunk, char* out, bool last) {
  std::size_t o = 0;
  if (held_size_ > 0) {
    // What was held, joined with the first bytes of this chunk: a reference starting
    // in the held bytes ends within them.
    char joined[2 * kRefLength];
    const std::size_t take = std::min(chunk.size(), kRefLength - 1);
    std::memcpy(joined, held_, held_size_);
    std::memcpy(joined + held_size_, chunk.data(), take);
    const std::size_t size = held_size_ + take;
    std::size_t i = 0;
    while (i < held_size_) {
      if (joined[i] != '&') {
        out[o++] = joined[i++];
      } else if (size - i >= kRefLength) {
        const unsigned char letter = letter_at(joined + i);
        out[o++] = letter != 0 ? static_cast<char>(letter) : '&';
        i += letter != 0 ? kRefLength : 1;
      } else if (last) {
        out[o++] = joined[i++];  // the page ends before this could be a reference
      } else {
        // Still too short to tell: all of this chunk joins the held bytes.
        held_size_ = size - i;
        std::memmove(held_, joined + i, held_size_);
        return o;
      }
    }
    chunk.remove_prefix(i - held_size_);
    held_size_ = 0;
  }
  std::size_t end = chunk.size();
  if (!last) {
    // An "&" among the last bytes may start a reference the next chunk finishes. An
    // "&" before it cannot: a reference holds no second "&".
    const std::size_t from = end > kRefLength - 1 ? end - (kRefLength - 1) : 0;
    for (std::size_t k = end; k > from; --k) {
      if (chunk[k - 1] == '&') {
        end = k - 1;
        break;
      }
    }
    held_size_ = chunk.size() - end;
    std::memcpy(held_, chunk.data() + end, held_size_);
  }
  return o + active_kernels().convert_references(chunk.data(), end, out + o);
}

std::size_t convert_wap_to_ansi(std::string_view wap, char* out) {
  WapToAnsi whole;
  return whole.convert(wap, out, true);
}

std::size_t ansi_length_from_wap(std::string_view wap) {
  std::size_t references = 0;
  for (std::size_t i = 0; i < wap.size();) {
    const void* amp = std::memchr(wap.data() + i, '&', wap.size() - i);
    if (!amp) break;
    i = static_cast<std::size_t>(static_cast<const char*>(amp) - wap.data());
    if (wap.size() - i >= kRefLength && letter_at(wap.data() + i) != 0) {
      ++references;
      i += kRefLength;
    } else {
      ++i;
    }
  }
  return wap.size() - (kRefLength - 1) * references;
}

std::string convert_ansi_to_wap(std::string_view ansi) {
  std::string out(wap_length_from_ansi(ansi), '\0');
  convert_ansi_to_wap(ansi, out.data());
  return out;
}

std::string convert_wap_to_ansi(std::string_view wap) {
  std::string out(ansi_length_from_wap(wap), '\0');
  convert_wap_to_ansi(wap, out.data());
  return out;
}

}  // namespace wml
