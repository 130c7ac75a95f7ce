// The phone/room cue of a phrase: the share of its spectral energy above 8 kHz in its energy
// above 100 Hz, from its raw 48 kHz samples. A phone line carries almost nothing above 8 kHz.
//
//   std::optional<double> cue = hf_share(voiced_48k);   // none below 0.2 s
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace vorlang::recognition {

// None for fewer than 9600 samples (0.2 s); 0.0 for a phrase without energy above 100 Hz.
std::optional<double> hf_share(std::span<const int16_t> x48);

}  // namespace vorlang::recognition
