// Starting named background threads: every thread of the process starts here, so that an
// error escaping its body is logged as "thread %s crashed" and never ends the process.
#pragma once

#include <functional>
#include <string>
#include <thread>

namespace support {

// Starts `body` on a new thread named `name` and returns it (joinable). The caller may
// detach it: background threads never keep the process alive (see exit_process).
std::thread start_thread(std::string name, std::function<void()> body);

// Starts a detached background thread.
void start_background(std::string name, std::function<void()> body);

// The name given to the calling thread by start_thread ("MainThread" on the main thread,
// "unknown" on a thread started elsewhere).
std::string current_thread_name();

// Names the calling thread (the main thread calls it once with "MainThread").
void set_current_thread_name(const std::string& name);

// Flushes and closes the log, then ends the process at once with `code`, without waiting
// for other threads or running destructors of static objects.
[[noreturn]] void exit_process(int code);

}  // namespace support
