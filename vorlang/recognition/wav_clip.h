// A phrase as a WAV file in memory, and the Base64 text the cloud request carries it in.
//
//   std::string wav = wav_bytes(samples);          // RIFF/WAVE, 16 kHz, mono, 16-bit
//   std::string text = support::base64(wav);       // what the cloud request carries
#pragma once

#include <string>

#include "vorlang/recognition/ear.h"

namespace vorlang::recognition {

// A complete 16 kHz mono 16-bit PCM WAV file; an empty phrase gives a valid file without samples.
std::string wav_bytes(Pcm16 audio);

}  // namespace vorlang::recognition
