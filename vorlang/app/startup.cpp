/*
 * Runs the program's start and stop in order over AppParts. It either lists the devices, or builds
 * the engine, binds the page server, starts the other parts, then prepares and runs the engine
 * before the final stop. A failure before the run ends the process through give_up with a sentence
 * saying what the person can do. A failure during preparation or the run is handed to parts.fail;
 * a live run then waits for a stop. AppExits decides how the process ends, so tests can replace
 * it.
 */
#include "vorlang/app/startup.h"

#include <system_error>

#include "support/log.h"

namespace vorlang {

namespace log = support::log;

std::string page_address(int port) { return "http://127.0.0.1:" + std::to_string(port); }

// For a page on 8765 the phone view gets 8766; for a page above MAX_PAGE_PORT it gets 0, so the
// system chooses.
int phone_port(int page_port) { return page_port <= MAX_PAGE_PORT ? page_port + 1 : 0; }

void give_up(const std::string& sentence, const AppExits& exits) {
  log::write(log::Level::Critical, "crash", std::current_exception());
  log::critical("%s", sentence);
  log::shutdown();
  // Callers still return 1 after give_up in case exit_process returns.
  exits.exit_process(1);
}

std::string port_failure(const std::system_error& error, int port) {
  const std::string named = "Port " + std::to_string(port);
  // Only address-in-use and permission-denied get their own remedy; any other code is reported
  // with its system message.
  if (error.code() == std::errc::address_in_use) {
    return named + " is in use by another program: close that program, or start rirazozadez with --port and a free port.";
  }
  if (error.code() == std::errc::permission_denied) {
    return named + " is not open to this account: start rirazozadez with --port and a port above 1023.";
  }
  return named + " could not be opened (" + error.code().message() +
         "): start rirazozadez with --port and another port.";
}

std::string start_failure(const std::exception& error) {
  return std::string("rirazozadez could not start (") + error.what() +
         "): start it again, and if that fails too, install Sprevo again.";
}

void final_stop(AppParts& parts, const AppExits& exits, int status) {
  parts.set_stop();
  // The stop flag is set first, then the drain runs for up to 10 s before the call ends and the
  // servers close.
  parts.drain(10);
  parts.end_call();
  parts.close_servers();
  parts.keep_awake(false);
  log::info("closed");
  log::shutdown();
  exits.exit_process(status);
}

int run_app(const Options& options, AppParts& parts, const AppExits& exits) {
  if (options.list_devices) {
    try {
      parts.print_devices();
    } catch (const std::exception& e) {
      give_up(std::string("The audio devices could not be listed (") + e.what() +
                  "): check that the computer's sound system is running.",
              exits);
      return 1;
    }
    return 0;
  }
  const bool replay = options.replaying();
  int port = 0;
  try {
    parts.build_engine(options);
    try {
      // A replay binds port 0, so the system picks any free port.
      port = parts.bind_web(replay ? 0 : options.port);
    } catch (const std::system_error& e) {
      // On a bind failure, a running copy on the requested port is checked for first. If one
      // answers, its page is shown and this process returns 0 without starting anything else.
      if (parts.already_running(options.port)) {
        // Said once the page is shown: when it cannot be, open_browser has said why instead.
        if (options.no_browser || parts.open_browser(page_address(options.port)))
          log::info("already running; showing it");
        return 0;
      }
      // PageUnreadable is rethrown to the outer handler so it gets its own sentence instead of a
      // port message.
      if (dynamic_cast<const PageUnreadable*>(&e) != nullptr) throw;
      give_up(port_failure(e, replay ? 0 : options.port), exits);
      return 1;
    }
    // Only a live run starts the phone view and holds the running marker, and only after the page
    // server is bound.
    if (!replay) parts.start_phone(phone_port(port));
    parts.start_web();
    const std::string address = page_address(port);
    log::info("rirazozadez %s on %s (pid %d)", std::string(replay ? "replay" : "live"), address, exits.pid);
    if (!replay) parts.hold_marker();
    parts.answer_starter();
    // The update steps run only when an update version is reported.
    if (auto version = parts.update_version()) {
      log::info("version %s; updates %s", *version, parts.updates_setting());
      parts.start_updates();
    }
    if (!options.no_browser && !replay) parts.open_browser(address);
    if (!replay) parts.repair_calls();
    parts.keep_awake(true);
  } catch (const PageUnreadable& e) {
    give_up(std::string("The program's page could not be read (") + e.what() + "): install Sprevo again.", exits);
    return 1;
  } catch (const std::exception& e) {
    give_up(start_failure(e), exits);
    return 1;
  }

  int status = 0;
  try {
    // A stop during the preparation ends the program at once: no call can run yet.
    if (const std::optional<std::string> label = parts.prepare(options)) {
      log::info("ready: %s", *label);
      parts.run(options.replay);
    }
  } catch (const std::exception& e) {
    log::write(log::Level::Error, "fatal", std::current_exception());
    parts.fail(e.what());
    if (replay) {
      status = 1;  // nothing would end a replay that cannot run: stop now
    } else {
      // Live, the failure stays on the pages until a stop is asked for; the final steps then run
      // with status 0.
      parts.wait_stop();
    }
  }
  final_stop(parts, exits, status);
  return status;
}

}  // namespace vorlang
