// Helpers for the audio tests: the shared test clock, log capture and scoped variables under
// the names the audio tests use, and a guard that releases the clock.
#pragma once

#include <memory>

#include "support/testing/fake_env.h"
#include "support/testing/log_capture.h"
#include "support/testing/manual_clock.h"
#include "support/testing/temp_dir.h"

namespace vorlang::testing {

using support::testing::ManualClock;

// Releases the clock when it goes out of scope: declared after a source whose destructor
// joins its thread, it lets that thread finish its sleep first.
class ReleaseOnExit {
 public:
  explicit ReleaseOnExit(std::shared_ptr<ManualClock> clock) : clock_(std::move(clock)) {}
  ~ReleaseOnExit() { clock_->release(); }

 private:
  std::shared_ptr<ManualClock> clock_;
};

using support::testing::LogCapture;
using support::testing::ScopedEnv;

}  // namespace vorlang::testing
