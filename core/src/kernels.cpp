// The choice of conversion loops: the processor is asked once, on first use.

#include "kernels.h"

#include <atomic>

namespace wml {
namespace {

constexpr ConversionKernels kFallback{"fallback", fallback::wap_length_from_ansi, fallback::convert_ansi_to_wap,
                                      fallback::convert_text_to_page, fallback::convert_references};

#if WML_X86_64_KERNELS
constexpr ConversionKernels kSse2{"sse2", sse2::wap_length_from_ansi, fallback::convert_ansi_to_wap,
                                  fallback::convert_text_to_page, fallback::convert_references};
constexpr ConversionKernels kAvx2{"avx2", avx2::wap_length_from_ansi, avx2::convert_ansi_to_wap,
                                  avx2::convert_text_to_page, avx2::convert_references};
#endif

// Every set this processor runs, the portable one first and the best last.
struct Supported {
  const ConversionKernels* sets[3] = {};
  std::size_t count = 0;
};

Supported find_supported() {
  Supported s;
  s.sets[s.count++] = &kFallback;
#if WML_X86_64_KERNELS
  s.sets[s.count++] = &kSse2;
  if (__builtin_cpu_supports("avx2")) s.sets[s.count++] = &kAvx2;
#endif
  return s;
}

const Supported& supported() {
  static const Supported s = find_supported();
  return s;
}

const ConversionKernels& best() { return *supported().sets[supported().count - 1]; }

std::atomic<const ConversionKernels*> chosen{nullptr};

}  // namespace

const ConversionKernels& active_kernels() {
  const ConversionKernels* k = chosen.load(std::memory_order_relaxed);
  if (k != nullptr) [[likely]]
    return *k;
  // First use: every thread finds the same set, unless a test chose one meanwhile.
  const ConversionKernels* none = nullptr;
  return chosen.compare_exchange_strong(none, &best(), std::memory_order_relaxed) ? best() : *none;
}

std::span<const ConversionKernels* const> supported_kernels() { return {supported().sets, supported().count}; }

void use_kernels(const ConversionKernels& kernels) { chosen.store(&kernels, std::memory_order_relaxed); }

void use_kernels(Kernels kernels) { use_kernels(kernels == Kernels::Portable ? kFallback : best()); }

}  // namespace wml
