// The setup command: installs the models the application expects to find in place.
//
//   return fetchery::setup({"--parakeet"}, hooks);  // 0, 1 (a step failed) or 2 (bad arguments)
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "fetchery/context.h"
#include "support/arguments.h"

namespace fetchery {

struct SetupHooks {
  // Fetches a Whisper model by size name into the model hub cache; skips a cached model.
  std::function<void(const std::string& size)> fetch_whisper;
  // Says why the data folder is refused ("" when it is not); asked once the command line is
  // read, so the help and usage errors come first (support::read_command_line).
  support::DataFolderRefusal data_folder_refusal;
};

// The command's options.
const support::ArgumentParser& command_line_parser();

// Runs the command with its arguments (without the program name). Lines go to standard output,
// errors and usage to standard error. Returns 0 when every step succeeded (or after the help), 1
// when the data folder is refused or a step failed, 2 for arguments it does not take.
int setup(const std::vector<std::string>& args, const SetupHooks& hooks,
          const Context& context = program_context());

}  // namespace fetchery
