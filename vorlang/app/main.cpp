// The program's entry: hands the command line to the application's main.
#include "support/log.h"
#include "support/thread.h"

int main() {
  support::set_current_thread_name("MainThread");
  support::log::attach_stderr();
  support::log::info("rirazozadez: start-up is not wired yet");
  support::exit_process(0);
}
