// The call transcript: its text format and the two readers of its header.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "vorlang/recordings/constants.h"
#include "vorlang/config/line.h"

namespace vorlang {

// The whole transcript text ("\n" line ends) of a call: its stamp, audio note, engine label,
// line snapshots by seq, speaker names by index and trailer ("" until the call ended).
std::string transcript_text(const std::string& name, const std::string& audio_note, const std::string& engine_label,
                            const std::map<int64_t, LineData>& lines, const std::vector<std::string>& names,
                            const std::string& ended);

// Input suffix ("" for input 0, "-2", "-3", ...) to input label, read from a transcript's
// header; empty when the file cannot be read or has no such header.
std::map<std::string, std::string> recorded_inputs(const std::filesystem::path& txt);
// The same, from text that holds at least the transcript's first two lines.
std::map<std::string, std::string> recorded_inputs_from_text(const std::string& text);

// True when the transcript of the recording that `wav` belongs to labels its input as
// computer audio.
bool computer_audio_recording(const std::filesystem::path& wav);

}  // namespace vorlang
