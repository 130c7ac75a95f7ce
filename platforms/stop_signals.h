// The requests to stop that reach a program from outside: an interrupt (SIGINT, Ctrl+C) or a
// termination request (SIGTERM). They are blocked in every thread and one thread waits for them,
// so no handler ever runs in the middle of other work.
//
//   platforms::block_stop_signals();   // first thing in main, before any thread starts
//   for (;;) { platforms::wait_stop_signal(); stop(); }   // on a thread of its own
//
// Thread rules: block_stop_signals before any other thread exists; wait_stop_signal on one
// thread only.
#pragma once

namespace platforms {

// Blocks SIGINT and SIGTERM in the calling thread; threads started afterwards inherit it.
void block_stop_signals();

// Waits until SIGINT or SIGTERM arrives and returns which. Returns nothing else.
int wait_stop_signal();

}  // namespace platforms
