/*
 * Forwards the blocking to the platform, and runs an endless loop on the "signals" thread that
 * calls on_stop once for every signal received.
 */
#include "vorlang/app/interrupts.h"

#include "platforms/stop_signals.h"
#include "support/thread.h"

namespace vorlang {

void block_stop_signals() { platforms::block_stop_signals(); }

void watch_stop_signals(std::function<void()> on_stop) {
  support::start_background("signals", [on_stop = std::move(on_stop)] {
    for (;;) {
      platforms::wait_stop_signal();
      on_stop();
    }
  });
}

}  // namespace vorlang
