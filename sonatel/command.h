// The voice command: download a voice ("--fetch LANG"), print fresh catalogue entries from the
// hub ("--pin LANG"), and speak a text into a WAV file while timing it ("--say LANG TEXT WAV",
// with "--speaker N"). Whatever the order on the command line, pin runs first, then fetch, then say.
//
//   return sonatel::run_command({"--say", "uk", "Привіт", "out.wav"}, sonatel::module(), std::cout, std::cerr);
#pragma once

#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "sonatel/module.h"
#include "support/arguments.h"

namespace sonatel {

// The command's options.
const support::ArgumentParser& command_line_parser();

// Returns the exit status: 0 when done (also after --help), 2 for a usage error, 1 when the data
// folder is refused or a step failed (its description on `err`; the steps before it keep their
// effects). `data_folder_refusal` says why the data folder is refused ("" when it is not); it is
// asked once the command line is read, so the help and usage errors come first
// (support::read_command_line).
int run_command(const std::vector<std::string>& args, Module& module, std::ostream& out, std::ostream& err,
                const support::DataFolderRefusal& data_folder_refusal = {});

// Prints one line per file of the voice, in the shape of a catalogue entry, from what the hub
// sends: ('<name>', '<url>', <bytes>, '<sha256>'),
void pin(const Module& module, const std::string& lang, std::ostream& out);

}  // namespace sonatel
