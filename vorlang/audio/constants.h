// The audio constants every source and consumer shares.
#pragma once

#include <cstddef>
#include <string>

namespace vorlang {

// Capture rate: microphones are tried at it first; computer audio and test files deliver it.
inline constexpr int MIC_RATE = 48000;
// Processing rate of the engine, and the microphone's fallback rate.
inline constexpr int RATE = 16000;
// Length of one block in seconds.
inline constexpr double BLOCK_S = 0.03;
// Seconds of pre-call audio each input keeps.
inline constexpr double CALL_PREROLL_S = 1.0;
// How far the computer-audio stream may fall behind (beyond 0.05 s) before a tick adds silence.
inline constexpr double IDLE_S = 0.1;
// Display name of computer-audio sources and prefix of their inputs' labels.
inline const std::string COMPUTER = "Computer audio";

// Samples in one block at `rate`: the integer part of rate x BLOCK_S (1440 at 48 kHz, 480 at 16 kHz).
inline std::size_t block_samples(int rate) { return static_cast<std::size_t>(rate * BLOCK_S); }

}  // namespace vorlang
