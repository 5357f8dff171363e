#pragma once
// The conversion loops of each instruction set, private to the core and reached by
// its tests. Each set has a source of its own (convert_fallback.cpp, convert_sse2.cpp,
// convert_avx2.cpp, the last built with its own flags) defining its functions in a
// namespace of its name; a ConversionKernels object holds each set, and the
// processor is asked once, on first use, which one the conversions run on.

#include <cstddef>
#include <span>

namespace wml {

// One instruction set's loops. Each converts the n bytes at `in` into `out`, sized
// as the public functions of convert.h say, and returns the bytes written (or, for
// the length, the length).
struct ConversionKernels {
  const char* name;
  std::size_t (*wap_length_from_ansi)(const char* in, std::size_t n);
  std::size_t (*convert_ansi_to_wap)(const char* in, std::size_t n, char* out);
  // Editor text to a page in one pass: each line break made CR LF as CrLfBreaks makes
  // it and each letter its reference, at most kRefLength bytes a byte. `after_cr`
  // says the text before ended in a CR (written as CR LF already, so an LF that
  // starts this text is dropped), and on return whether this one did.
  std::size_t (*convert_text_to_page)(const char* in, std::size_t n, char* out, bool& after_cr);
  // Every whole reference in the text becomes its letter; `out` may be `in`.
  std::size_t (*convert_references)(const char* in, std::size_t n, char* out);
};

// The loops of each set, with the signatures above. SSE2 has a loop of its own for
// counting letters alone; for the other two its set takes the portable loops. The
// SSE2 and AVX2 sources are built for x86-64 only, and the AVX2 loops run only on a
// processor that says it has AVX2.
namespace fallback {
std::size_t wap_length_from_ansi(const char* in, std::size_t n);
std::size_t convert_ansi_to_wap(const char* in, std::size_t n, char* out);
std::size_t convert_text_to_page(const char* in, std::size_t n, char* out, bool& after_cr);
std::size_t convert_references(const char* in, std::size_t n, char* out);
}  // namespace fallback
namespace sse2 {
std::size_t wap_length_from_ansi(const char* in, std::size_t n);
}  // namespace sse2
namespace avx2 {
std::size_t wap_length_from_ansi(const char* in, std::size_t n);
std::size_t convert_ansi_to_wap(const char* in, std::size_t n, char* out);
std::size_t convert_text_to_page(const char* in, std::size_t n, char* out, bool& after_cr);
std::size_t convert_references(const char* in, std::size_t n, char* out);
}  // namespace avx2

// The loops the conversions run on: the best this processor has, unless a test chose.
const ConversionKernels& active_kernels();

// Every set this processor can run, the portable one first and the best last.
std::span<const ConversionKernels* const> supported_kernels();

enum class Kernels {
  Vector,    // the best set the processor has: AVX2, else SSE2 (the default)
  Portable,  // the plain loops alone, as a processor without vector units runs them
};

// Selects the loops of every conversion from here on, so the tests can check the
// portable loops on a processor that would take the vector ones, or any set it has.
void use_kernels(Kernels kernels);
void use_kernels(const ConversionKernels& kernels);

}  // namespace wml
