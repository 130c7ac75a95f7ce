// Constants of the call record and its files that the pipeline, the listing and the repair share.
#pragma once

namespace vorlang {

// A transcript that holds this text counts as finished.
inline constexpr const char* ENDED_MARK = "# ended ";
// Buffered audio reaches its WAV file in pieces of about this many seconds.
inline constexpr double WAV_FLUSH_S = 1.0;

namespace recordings_internal {
// Length of one audio block and the name every computer-audio source begins with; the same
// values as the audio module's, kept here so the record does not depend on capture code.
inline constexpr int BLOCK_MS = 30;
inline constexpr const char* COMPUTER = "Computer audio";
// How much unwritten audio one input may hold while its writes keep failing.
inline constexpr double MAX_UNWRITTEN_S = 60.0;
}  // namespace recordings_internal

}  // namespace vorlang
