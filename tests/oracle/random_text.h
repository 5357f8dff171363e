#pragma once
// Random texts built from what trips a hand-written scanner: every byte value but
// zero, real and near-miss references, references back to back, letters as bytes,
// line breaks, and a reference cut off at the end. Seeded, so a failure repeats.

#include <random>
#include <string>

namespace oracle {

std::string random_text(std::mt19937_64& rng);

}  // namespace oracle
