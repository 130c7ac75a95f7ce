/*
 * Builds the set of SIGINT and SIGTERM, blocks it in the thread mask, then takes pending ones with
 * sigwait instead of running a handler.
 */
#include "platforms/stop_signals.h"

#include <pthread.h>
#include <signal.h>

namespace platforms {
namespace {

sigset_t stop_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

void block_stop_signals() {
  sigset_t set = stop_signals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

int wait_stop_signal() {
  const sigset_t set = stop_signals();
  for (;;) {
    int signal = 0;
    // A nonzero result from sigwait is retried, so only a signal from the set is returned.
    if (sigwait(&set, &signal) == 0) return signal;
  }
}

}  // namespace platforms
