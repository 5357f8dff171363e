#pragma once
// wmlconv --lsp: a language server for WML decks and WMLScript files, speaking the
// Language Server Protocol 3.17 as JSON-RPC messages, each after a Content-Length
// header, on standard input and output.

#include <cstddef>
#include <functional>
#include <string_view>

namespace wml::lsp {

// Reads at most `room` bytes into `into`; 0 at the end of the input.
using ReadBytes = std::function<std::size_t(char* into, std::size_t room)>;
// Writes all of `bytes`; false when the client is gone.
using WriteBytes = std::function<bool(std::string_view bytes)>;

// The largest message taken; a longer one ends the session, as a header that cannot
// be read does, since the next message cannot be found after it. A deck is a few KiB.
inline constexpr std::size_t kMaxMessageBytes = std::size_t{16} << 20;
// The deepest a message's JSON may nest; a deeper one is no message of the protocol.
inline constexpr std::size_t kMaxMessageDepth = 64;

// Answers the messages `read` gives until the client says exit, goes away, or
// sends what is no message. Returns the exit status: 0 after shutdown and exit,
// 1 otherwise.
int serve(const ReadBytes& read, const WriteBytes& write);

// serve() on standard input and output.
int serve_stdio();

}  // namespace wml::lsp
