// The start order and the stop order of the program, over AppParts.
//
//   vorlang::AppExits exits;            // real: flush the log and end the process at once
//   return vorlang::run_app(options, parts, exits);
#pragma once

#include <functional>
#include <string>

#include "vorlang/app/app_parts.h"
#include "vorlang/app/options.h"

namespace vorlang {

struct AppExits {
  // Ends the process at once with the status (the log is flushed first). Tests throw instead.
  std::function<void(int)> exit_process;
  // This process's id, for the start line.
  int pid = 0;
};

// The page address for a port: "http://127.0.0.1:<port>".
std::string page_address(int port);

// Builds and starts everything in order, runs the engine, then the final steps. Returns 0 after
// printing the devices and when a running copy was shown; otherwise the final steps end the
// process through `exits.exit_process` (status 0; 1 when a replay could not be worked through).
// Errors before the guarded preparation leave here uncaught (the crash hook logs them).
int run_app(const Options& options, AppParts& parts, const AppExits& exits);

// The final steps: stop, drain for up to 10 s, end the call, keep-awake off, "closed", flush the
// log and end the process with `status`.
void final_stop(AppParts& parts, const AppExits& exits, int status = 0);

}  // namespace vorlang
