#pragma once
// A WMLScript unit compiled by the gateway's compiler, wmlsc, run in a child process
// of its own in a folder of its own, with limits on its time, memory and output:
// whatever a script makes it do, the caller gets a verdict back.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wml::script {

struct Message {
  bool error = true;  // false: a warning
  std::uint32_t line = 1, column = 1;
  std::string text;  // UTF-8, one line, of a bounded length
};

struct Compiled {
  std::vector<Message> messages;    // in the order the compiler gave them
  std::optional<std::size_t> size;  // bytes of the compiled unit, when it compiled
  std::string unit;                 // the compiled unit itself, when it compiled
  std::string failure;              // why there is no verdict (wmlsc missing, killed, ...); empty when there is
};

struct Compiler {
  std::string program = "wmlsc";  // looked up in PATH
  std::chrono::milliseconds time{10000};
  std::size_t memory = std::size_t{512} << 20;  // address space of the child
  std::size_t output = std::size_t{64} << 10;   // the most of its messages that is read
};

// The largest script compiled; a longer one is a failure without running anything.
inline constexpr std::size_t kScriptBytes = std::size_t{1} << 20;

// `source`, the bytes of a .wmls file, compiled.
Compiled compile(std::string_view source, const Compiler& compiler = {});

}  // namespace wml::script
