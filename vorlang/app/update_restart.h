// Handing over to the launcher so that a downloaded update is installed: the launcher is started
// detached with "--after" and this process's id, then the program stops in its usual order.
//
//   std::string refusal = vorlang::restart_to_update(subject, app_folder, own_args);
//   if (!refusal.empty()) answer_409(refusal);
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platforms/host.h"

namespace vorlang {

// What the update component says about the update on offer.
struct UpdateOffer {
  std::string phase;      // "ready" once the update lies complete in the update folder
  std::string available;  // its version
  bool full = false;      // a whole installer image
};

// What the restart reads and sets on the running program.
class RestartSubject {
 public:
  virtual ~RestartSubject() = default;
  virtual bool call_running() = 0;
  virtual std::optional<UpdateOffer> update_offer() = 0;  // none without an update component
  virtual void stop() = 0;                                 // ends the program's main work
};

inline constexpr const char* END_CALL_FIRST = "End the call first.";
inline constexpr const char* NOT_DOWNLOADED = "The update hasn't finished downloading.";
inline constexpr const char* NO_LAUNCHER = "No launcher to restart with.";

// "" when the launcher was started (the subject is then stopped), else the reason for the user.
// `own_args` are the program's arguments without its name; every "--no-browser" is dropped
// (the launcher adds it back). An error starting the launcher reaches the caller, with nothing
// stopped.
std::string restart_to_update(RestartSubject& subject, const std::filesystem::path& app_folder,
                              const std::vector<std::string>& own_args, const platforms::Host& host = {});

}  // namespace vorlang
