#pragma once
// Whole reads and writes of files and descriptors of any kind (pipes and terminals
// too), as page files make them: interrupted calls are repeated, partial transfers
// continued, and any failure raises IoError with the code and step of the call.

#include <string>
#include <string_view>

#include "wmlcore/ioerror.h"

namespace wml {

// All bytes of the file at `path`, up to its end, zero bytes included.
std::string read_file(const std::string& path);

// All bytes still to come on descriptor `fd`, up to its end.
std::string read_all(int fd);

// All of `bytes` to descriptor `fd`; a write that makes no progress is a full disk.
void write_all(int fd, std::string_view bytes);

}  // namespace wml
