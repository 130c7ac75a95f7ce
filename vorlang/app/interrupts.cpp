#include "vorlang/app/interrupts.h"

#include <pthread.h>
#include <signal.h>

#include "support/thread.h"

namespace vorlang {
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

void watch_stop_signals(std::function<void()> on_stop) {
  support::start_background("signals", [on_stop = std::move(on_stop)] {
    sigset_t set = stop_signals();
    for (;;) {
      int signal = 0;
      if (sigwait(&set, &signal) == 0) on_stop();
    }
  });
}

}  // namespace vorlang
