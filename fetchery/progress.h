// The module-wide download progress hook and the rule that keeps its calls few.
//
//   fetchery::PROGRESS = [](const std::string& file, double fraction) { post_note(file, fraction); };
#pragma once

#include <cstdint>
#include <string>

#include "support/progress.h"

namespace fetchery {

// (file name of the download's destination, share of the body received: 0 to 1)
using ProgressSlot = support::HookSlot<void(const std::string& file_name, double fraction)>;
using ProgressHook = ProgressSlot::Hook;

// Set by the engine once it is ready; the setup command leaves it unset.
extern ProgressSlot PROGRESS;

// Reports one download to PROGRESS: after each piece received, and only when the tens of the
// percentage changed since the last report (at most eleven reports for an announced length, none
// without one). The hook is read afresh for every piece.
class ProgressTens {
 public:
  explicit ProgressTens(std::string file_name) : file_name_(std::move(file_name)) {}
  // `done` bytes received of `total` (0: unknown). Calls with no new bytes are ignored.
  void update(std::uint64_t done, std::uint64_t total);

 private:
  std::string file_name_;
  std::uint64_t last_done_ = 0;
  support::TensThrottle tens_;
};

}  // namespace fetchery
