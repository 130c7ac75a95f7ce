/*
 * Builds this system's NetworkTools from the platform's program-file lookup, route probe and
 * elevated launcher, and runs one tool by argument vector, turning a failed start or a time-out
 * into ToolFailed.
 */
#include "pairwave/network_tools.h"

#include "pairwave/addresses.h"
#include "platforms/elevated_shell.h"
#include "platforms/program_file.h"
#include "support/process.h"

namespace pairwave {

NetworkTools system_network_tools() {
  NetworkTools tools;
  tools.executable = [] { return platforms::program_file().string(); };
  tools.source_for = source_for;
  tools.run_elevated = platforms::run_elevated;
  return tools;
}

std::string run_tool(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) {
  support::ProcessOptions options;
  options.timeout = timeout;
  options.input = "";
  const support::ProcessResult result = support::run_process(argv, options);
  if (!result.started) throw ToolFailed("cannot start " + argv.at(0));
  if (result.timed_out) {
    // Whole seconds, truncated: a 1500 ms time-out reads "1 s".
    throw ToolFailed(argv.at(0) + " timed out after " + std::to_string(timeout.count() / 1000) + " s");
  }
  return result.out;
}

}  // namespace pairwave
