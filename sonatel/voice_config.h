// The configuration file that lies beside a voice model ("<model>.json"): its sample rate, the id
// of every symbol it reads, its three synthesis scales and its speaker count.
//
//   sonatel::VoiceConfig config = sonatel::parse_voice_config(text);  // throws VoiceConfigError
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <unordered_map>

namespace sonatel {

class VoiceConfigError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Configuration files larger than this are refused unread.
inline constexpr std::size_t MAX_VOICE_CONFIG_BYTES = 4 << 20;

struct VoiceConfig {
  int sample_rate = 0;
  // The first id of every one-character symbol; longer symbols can never match a character.
  std::unordered_map<char32_t, std::int64_t> ids;
  double noise_scale = 0.667;
  double length_scale = 1.0;
  double noise_w = 0.8;
  std::int64_t speakers = 1;
};

// Requires "audio"."sample_rate" (8000 to 192000 Hz) and "phoneme_id_map" (symbol to a non-empty
// list of non-negative ids); "inference" scales and "num_speakers" are optional. Throws
// VoiceConfigError naming what is wrong.
VoiceConfig parse_voice_config(const std::string& text);

}  // namespace sonatel
