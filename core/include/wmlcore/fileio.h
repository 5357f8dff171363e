#pragma once
// Whole writes to descriptors of any kind (pipes and terminals too), as page files
// make them: interrupted calls are repeated, partial transfers continued, and any
// failure raises IoError with the code and step of the call.

#include <string_view>

#include "wmlcore/ioerror.h"

namespace wml {

// All of `bytes` to descriptor `fd`; a write that makes no progress is a full disk.
void write_all(int fd, std::string_view bytes);

}  // namespace wml
