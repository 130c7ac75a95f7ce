// Closing out the calls a crash left unfinished: WAV header sizes brought up to the files'
// real sizes, and a trailer saying the call ended unexpectedly; the temporary files of
// transcript rewrites that were cut short are removed.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include "support/clock.h"

namespace vorlang {

struct RepairOptions {
  // Seconds every file of a call must have been left alone before it is closed out: the
  // caller passes the module's REPAIR_AFTER_S (its environment override already applied).
  double after_s = 30.0;
  std::shared_ptr<support::Clock> clock;  // empty: the system clock
};

// One pass over the folder; files changed within `after_s` are left for the next pass. Never
// throws.
//
//   repair_calls(outdir, {.after_s = module.constants.REPAIR_AFTER_S});
void repair_calls(const std::filesystem::path& outdir, const RepairOptions& options);

}  // namespace vorlang
