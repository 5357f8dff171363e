#pragma once
// The limits of a page's path around the core's file calls, private to the core:
// for pages read or written whole (pagefile.cpp) and in chunks (pagestream.cpp).

#include <string>

#include "files.h"
#include "wmlcore/pagebase.h"

namespace wml {

// The page at `path` open for reading, as loading opens it: its path at most
// kMaxPath characters, a plain file, under a shared lock, an interrupted save of
// it finished first (`finished` is told).
files::Fd open_page(const std::string& path, const RecoveryNotice& finished);

// Refuses a path a page cannot be saved under: empty, or over kMaxPath characters.
void check_save_path(const std::string& path);

}  // namespace wml
