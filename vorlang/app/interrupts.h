// An interrupt (SIGINT) or a termination request (SIGTERM) ends the program through its usual
// final steps: the signals are blocked in every thread and one thread waits for them.
//
//   vorlang::block_stop_signals();                  // first thing in main, before any thread
//   vorlang::watch_stop_signals([&] { parts.set_stop(); });
#pragma once

#include <functional>

namespace vorlang {

// Blocks SIGINT and SIGTERM in the calling thread; threads started afterwards inherit it.
void block_stop_signals();

// Starts the background thread "signals" that waits for SIGINT or SIGTERM and calls `on_stop`
// for each (it sets the engine's stop, which leads to the final steps).
void watch_stop_signals(std::function<void()> on_stop);

}  // namespace vorlang
