// The language server's message loop on whatever bytes the fuzzer makes up, after an
// initialize naming an empty site of its own. An input whose first byte is even is
// a run of message bodies, each framed here, split at each "\n\n"; an odd one is the
// stream itself, headers and all. The loop must answer or end, never crash, hang or
// leak, and every answer it writes must be a whole message.
//   fuzz_lsp [corpus dir] -max_total_time=60

#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "wmllsp/server.h"

namespace {

std::string framed(std::string_view body) {
  return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

const std::string& site() {
  static const std::string folder = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "fuzz-lsp-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    return pattern;
  }();
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::string input = framed(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"rootUri":"file://)" + site() +
                             R"(","capabilities":{}}})");
  if (!bytes.empty() && bytes[0] % 2 != 0) {
    input += bytes.substr(1);
  } else if (!bytes.empty()) {
    for (std::size_t at = 1; at <= bytes.size();) {
      const std::size_t end = std::min(bytes.find("\n\n", at), bytes.size());
      input += framed(bytes.substr(at, end - at));
      at = end + 2;
    }
  }
  std::size_t read = 0;
  std::string written;
  wml::lsp::serve(
      [&](char* into, std::size_t room) {
        const std::size_t n = std::min(room, input.size() - read);
        input.copy(into, n, read);
        read += n;
        return n;
      },
      [&](std::string_view out) {
        written.append(out);
        return true;
      });
  // Whole messages, one after another.
  for (std::size_t at = 0; at < written.size();) {
    if (written.compare(at, 16, "Content-Length: ") != 0) std::abort();
    const std::size_t end = written.find("\r\n\r\n", at);
    if (end == std::string::npos) std::abort();
    const std::size_t n = std::stoul(written.substr(at + 16, end - at - 16));
    if (end + 4 + n > written.size()) std::abort();
    at = end + 4 + n;
  }
  return 0;
}
