// The start order and the stop order of the program, over AppParts.
//
//   vorlang::AppExits exits;            // real: flush the log and end the process at once
//   return vorlang::run_app(options, parts, exits);
#pragma once

#include <functional>
#include <string>
#include <system_error>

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

// The phone view's port for the page's bound port: the next one, or any free one (0) when the
// page has the last port, which only a port the system chose ("--port 0") can give.
int phone_port(int page_port);

// Builds and starts everything in order, runs the engine, then the final steps. Returns 0 after
// printing the devices and when a running copy was shown; otherwise the final steps end the
// process through `exits.exit_process` (status 0; 1 when a replay could not be worked through).
// An error before the guarded preparation ends the process through `give_up` (status 1).
int run_app(const Options& options, AppParts& parts, const AppExits& exits);

// Ends a start that failed before the engine could run: the error being handled is logged as
// "crash" with its description, then `sentence` (what the person can do about it) is the last
// line, and the process ends with status 1. Call inside a catch block.
void give_up(const std::string& sentence, const AppExits& exits);

// The sentence for a page server that could not listen on `port`.
std::string port_failure(const std::system_error& error, int port);
// The sentence for any other failed start.
std::string start_failure(const std::exception& error);

// The final steps: stop, drain for up to 10 s, end the call, keep-awake off, "closed", flush the
// log and end the process with `status`.
void final_stop(AppParts& parts, const AppExits& exits, int status = 0);

}  // namespace vorlang
