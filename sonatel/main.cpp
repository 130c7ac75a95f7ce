// The voice command "sonatel" (see command.h).
#include <iostream>
#include <string>
#include <vector>

#include "platforms/platform.h"
#include "sonatel/command.h"
#include "support/log.h"
#include "support/thread.h"

int main(int argc, char** argv) {
  support::set_current_thread_name("MainThread");
  support::log::attach_stderr(/*bare=*/true);  // each record as its message alone
  int status = sonatel::run_command(
      {argv + 1, argv + argc}, sonatel::module(), std::cout, std::cerr, [](const support::ParsedArguments&) {
        // The data folder, then the voices beside the program, read when the data folder lacks one.
        if (std::string why = platforms::own_data_dir_refusal(platforms::SONATEL_KEEPS); !why.empty()) return why;
        return platforms::own_program_models_refusal();
      });
  std::cout.flush();
  support::exit_process(status);
}
