/*
 * Converts 16-bit samples to floats: -32768 becomes -1.0, and 32767 becomes about 0.99997.
 */
#include "vorlang/recognition/ear.h"

namespace vorlang::recognition {

std::vector<float> to_float(Pcm16 audio) {
  std::vector<float> out(audio.size());
  for (size_t i = 0; i < audio.size(); ++i) out[i] = static_cast<float>(audio[i]) / 32768.0f;
  return out;
}

}  // namespace vorlang::recognition
