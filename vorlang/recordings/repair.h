// Closing out the calls a crash left unfinished: WAV header sizes brought up to the files'
// real sizes, and a trailer saying the call ended unexpectedly.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "support/clock.h"

namespace vorlang {

// Seconds every file of a call must have been left alone before it is closed out: the loaded
// module's value of RIRAZOZADEZ_REPAIR_AFTER_S; before the module is loaded the variable is
// read here once, 30 when unset or not a usable number.
double REPAIR_AFTER_S();
// The rule above for one value of the variable (null when unset).
double parse_repair_after(const char* value);

struct RepairOptions {
  std::optional<double> after_s;       // default REPAIR_AFTER_S()
  std::shared_ptr<support::Clock> clock;  // empty: the system clock
};

// One pass over the folder; never throws.
void repair_calls(const std::filesystem::path& outdir, const RepairOptions& options = {});

}  // namespace vorlang
