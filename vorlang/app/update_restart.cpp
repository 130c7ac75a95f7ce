/*
 * Checks, in order, that no call is running, that a "ready" update is on offer and that the
 * launcher exists, and returns the matching refusal text otherwise. When all three hold, it starts
 * the launcher after this process with the own arguments minus "--no-browser", logs the restart
 * and stops the subject.
 */
#include "vorlang/app/update_restart.h"

#include "platforms/instance.h"
#include "platforms/spawn.h"
#include "support/log.h"

namespace vorlang {

std::string restart_to_update(RestartSubject& subject, const std::filesystem::path& app_folder,
                              const std::vector<std::string>& own_args, const platforms::Host& host) {
  const std::filesystem::path launcher = platforms::launcher(app_folder, host.platform);
  if (subject.call_running()) return END_CALL_FIRST;
  std::optional<UpdateOffer> offer = subject.update_offer();
  if (!offer || offer->phase != "ready") return NOT_DOWNLOADED;
  std::error_code ec;
  if (!std::filesystem::exists(launcher, ec)) return NO_LAUNCHER;
  std::vector<std::string> args;
  for (const auto& arg : own_args) {
    if (arg != "--no-browser") args.push_back(arg);
  }
  // Called before subject.stop(), so a throw from here leaves the program running.
  platforms::start_launcher_after(app_folder, platforms::current_pid(), args, host);
  support::log::info("restarting to install update %s%s", offer->available,
                     std::string(offer->full ? " (installer)" : ""));
  subject.stop();
  return "";
}

}  // namespace vorlang
