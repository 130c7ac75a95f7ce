// Reopening an input that has gone silent: after mic_timeout_s without a block the source is
// closed, reset and opened again, at most every mic_retry_s, with the user told what happens.
// An input that comes back at another rate ends the running call (its recording has one rate).
//
//   Watchdog watchdog(cfg, clock, host, calls);
//   last_try = watchdog.check(inp, last_frame, last_try);   // the audio loop, when no block came
//
// Thread rules: no state of its own; check() runs on the input's audio loop thread.
#pragma once

#include <memory>

#include "support/clock.h"
#include "vorlang/audio/input.h"
#include "vorlang/live/calls.h"
#include "vorlang/live/live_config.h"
#include "vorlang/live/live_host.h"

namespace vorlang::live {

class Watchdog {
 public:
  Watchdog(const LiveConfig& cfg, std::shared_ptr<support::Clock> clock, LiveHost& host, CallKeeper& calls)
      : cfg_(cfg), clock_(std::move(clock)), host_(host), calls_(calls) {}

  // `last_frame`: when the input's last block came; `last_try`: the last reopening. Returns
  // the time of the last reopening, now when it reopened the input.
  double check(Input& inp, double last_frame, double last_try);

 private:
  const LiveConfig cfg_;
  const std::shared_ptr<support::Clock> clock_;
  LiveHost& host_;
  CallKeeper& calls_;
};

}  // namespace vorlang::live
