// A phrase as a WAV file in memory, and the Base64 text the cloud request carries it in.
//
//   std::string wav = wav_bytes(samples);          // RIFF/WAVE, 16 kHz, mono, 16-bit
//   std::string text = base64(wav);
#pragma once

#include <string>
#include <string_view>

#include "vorlang/recognition/ear.h"

namespace vorlang::recognition {

// A complete 16 kHz mono 16-bit PCM WAV file; an empty phrase gives a valid file without samples.
std::string wav_bytes(Pcm16 audio);

// Standard Base64 with "=" padding.
std::string base64(std::string_view bytes);

}  // namespace vorlang::recognition
