#pragma once
// Large buffers in huge pages: a deck of millions of characters fills tens of MiB of
// them, and one page fault a 2 MiB page costs far less than one a 4 KiB page.

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

namespace wml::deck {

// Asks the system to back the whole pages of [data, data + bytes) with huge pages
// when it can; below a few MiB, and where it cannot, nothing changes.
inline void prefer_huge_pages(const void* data, std::size_t bytes) {
  constexpr std::uintptr_t kPage = 4096;
  constexpr std::size_t kWorthIt = std::size_t{4} << 20;
  if (bytes < kWorthIt) return;
  const auto start = (reinterpret_cast<std::uintptr_t>(data) + kPage - 1) & ~(kPage - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(kPage - 1);
  if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}

}  // namespace wml::deck
