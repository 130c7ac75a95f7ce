// Whether a call the page asks for will start: one starts when an input that has opened delivers
// its next block, also an input the watchdog is reconnecting (its call starts as its audio comes
// back). While the program is starting, when every input failed to open, or when the recordings
// folder cannot be made or written, no call will start, and the page is told why instead of "ok";
// while the inputs are opening, the request waits a moment for them.
//
//   while (inputs_opening(phase, inputs) && time_left()) wait_a_little();
//   if (std::string why = call_start_refusal(inputs); !why.empty()) return why;
//   const RecordingsFolderTrouble trouble = prepare_recordings_folder(outdir, keep);
//   if (std::string why = recordings_folder_refusal(outdir, trouble); !why.empty()) return why;
//   pipeline.calls().request();
//
// Thread rules: none of their own; each reads the inputs' atomic state and their problems under
// each input's own lock. Two requests may prepare the same folder at once: each tries a file of
// its own.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "vorlang/audio/input.h"

namespace vorlang {

// How long a call request waits for inputs that are opening, in seconds.
inline constexpr double CALL_START_WAIT_S = 5.0;

// True while no input has opened but one may in a moment: the program is ready and its inputs
// are being made, or an input is on its first try.
bool inputs_opening(const std::string& phase, const std::vector<std::shared_ptr<Input>>& inputs);
// Why no call will start on these inputs, for the person; "" when one will.
std::string call_start_refusal(const std::vector<std::shared_ptr<Input>>& inputs);
// What stopped the call's files: the recordings folder could not be made, or it is there but
// takes no file. No error when the files can be made.
struct RecordingsFolderTrouble {
  std::error_code error;
  bool folder_there = false;  // the folder was made or found; a file in it failed
};

// When a call keeps anything (`keep` is not "none"): makes the recordings folder `outdir`
// (private) when it is missing, and writes a file of its own there, removed at once, since a
// folder that exists may still refuse the call's files (a read-only file system).
RecordingsFolderTrouble prepare_recordings_folder(const std::filesystem::path& outdir, const std::string& keep);
// Why no call can start for that trouble with the recordings folder `outdir`, and what to do;
// "" for none.
std::string recordings_folder_refusal(const std::filesystem::path& outdir, const RecordingsFolderTrouble& trouble);

}  // namespace vorlang
