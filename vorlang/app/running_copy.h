// Whether another copy of this application already serves a port, and the running marker that
// tells the launcher not to replace files while this copy runs.
//
//   if (vorlang::already_running(8765)) { log::info("already running; showing it"); return 0; }
//   vorlang::hold_instance_mutex(module.DATA);
#pragma once

#include <chrono>
#include <filesystem>

#include "platforms/host.h"

namespace vorlang {

// GET "/ping" on 127.0.0.1:`port`: true exactly when the answer is a 2xx JSON object whose "app"
// is "talvero". `timeout` bounds the connection and each read; redirects are not followed, and
// at most 64 KiB are read. Never throws. A running copy on a busy machine can take seconds to
// answer, and a start that gives up on it says another program holds the port: only a copy that
// hangs, or a program that is no copy, takes the whole default time.
bool already_running(int port, std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Holds the running marker for the data folder until the process ends (a lock on
// "running.lock" on macOS, the named mutex on Windows, nothing elsewhere). Failures are logged
// as "running.lock: <error>" and the program runs on without it.
void hold_instance_mutex(const std::filesystem::path& data);
void hold_instance_mutex(const std::filesystem::path& data, const platforms::Host& host);

}  // namespace vorlang
