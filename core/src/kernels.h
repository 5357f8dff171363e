#pragma once
// Which loops the conversions run on, private to the core and reached by its tests.

namespace wml {

enum class Kernels {
  Vector,    // the SSE2 and AVX2 loops where the processor has them (the default)
  Portable,  // the plain loops alone, as a processor without vector units runs them
};

// Selects the loops of every conversion from here on (one thread), so the tests can
// check the portable loops on a processor that would take the vector ones.
void use_kernels(Kernels kernels);

}  // namespace wml
