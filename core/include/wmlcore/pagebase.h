#pragma once
// What every caller of the page files shares with the core's own file code: the
// longest path of a page, and the notice of a save that a load or save finished.

#include <cstddef>
#include <functional>
#include <string>

namespace wml {

// Told when a load or save of a page first finished a rewrite of it that an earlier
// save, killed or failed, had cut short: `page` names the file mended (the path
// with its symbolic links followed), which then holds that save's bytes. The core
// never shows anything itself; the program says so in one line.
using RecoveryNotice = std::function<void(const std::string& page)>;

// The longest path a page may have.
inline constexpr std::size_t kMaxPath = 259;

}  // namespace wml
