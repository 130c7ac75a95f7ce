#include "vorlang/app/startup.h"

#include <system_error>

#include "support/log.h"

namespace vorlang {

namespace log = support::log;

std::string page_address(int port) { return "http://127.0.0.1:" + std::to_string(port); }

void final_stop(AppParts& parts, const AppExits& exits, int status) {
  parts.set_stop();
  parts.drain(10);
  parts.end_call();
  parts.keep_awake(false);
  log::info("closed");
  log::shutdown();
  exits.exit_process(status);
}

int run_app(const Options& options, AppParts& parts, const AppExits& exits) {
  if (options.list_devices) {
    parts.print_devices();
    return 0;
  }
  const bool replay = options.replaying();
  parts.build_engine(options);
  int port = 0;
  try {
    port = parts.bind_web(replay ? 0 : options.port);
  } catch (const std::system_error&) {
    if (!parts.already_running(options.port)) throw;
    log::info("already running; showing it");
    if (!options.no_browser) parts.open_browser(page_address(options.port));
    return 0;
  }
  const std::string address = page_address(port);
  if (!replay) parts.start_phone(port + 1);
  parts.start_web();
  log::info("rirazozadez %s on %s (pid %d)", std::string(replay ? "replay" : "live"), address, exits.pid);
  if (!replay) parts.hold_marker();
  if (auto version = parts.update_version()) {
    log::info("version %s; updates %s", *version, parts.updates_setting());
    parts.start_updates();
  }
  if (!options.no_browser && !replay) parts.open_browser(address);
  if (!replay) parts.repair_calls();
  parts.keep_awake(true);

  int status = 0;
  try {
    std::string label = parts.prepare(options);
    log::info("ready: %s", label);
    parts.run(options.replay);
  } catch (const std::exception& e) {
    log::write(log::Level::Error, "fatal", std::current_exception());
    parts.fail(e.what());
    if (replay) {
      status = 1;  // nothing would end a replay that cannot run: stop now
    } else {
      parts.wait_stop();
    }
  }
  final_stop(parts, exits, status);
  return status;
}

}  // namespace vorlang
