/*
 * Wraps a phrase's 16-bit samples in a mono WAV file at RATE.
 */
#include "vorlang/recognition/wav_clip.h"

#include "support/wav.h"
#include "vorlang/config/constants.h"

namespace vorlang::recognition {
std::string wav_bytes(Pcm16 audio) { return support::wav::mono16_file(RATE, audio); }
}  // namespace vorlang::recognition
