// The process-wide logger "rirazozadez": one line layout, a size-rotated file and standard error.
#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <string>
#include <utility>

#include "support/format.h"

namespace support::log {

enum class Level { Debug = 10, Info = 20, Warning = 30, Error = 40, Critical = 50 };

const char* level_name(Level level);

// Opens (appending) a size-rotated file destination, private to this user (log_file.h). A file
// at `path` that is not this user's alone is refused: the lines go to a fresh private file, and a
// warning line says why. Returns false when no file could be opened (silently when the folder is
// missing or cannot be written); the logger then has no file destination.
bool attach_file(const std::filesystem::path& path, std::uintmax_t max_bytes = 1000000, int backups = 2);
// Adds standard error as a destination when the process has one; `bare` writes each message
// alone there (no time or level), as a small command's output reads best.
void attach_stderr(bool bare = false);
// Removes every destination (tests) and restores the threshold.
void reset();
// Lines below the threshold are dropped. Default: Info.
void set_threshold(Level level);
// Flushes and closes every destination; later lines are dropped.
void shutdown();

// Writes one already-formatted message; `error` (may be null) adds the error's description
// on the lines after it.
void write(Level level, const std::string& message, std::exception_ptr error = nullptr);

// The description of an error as written after a logged line: its kind and message.
std::string describe(std::exception_ptr error);

template <typename... Args>
void debug(const char* fmt, const Args&... args) { write(Level::Debug, format(fmt, args...)); }
template <typename... Args>
void info(const char* fmt, const Args&... args) { write(Level::Info, format(fmt, args...)); }
template <typename... Args>
void warning(const char* fmt, const Args&... args) { write(Level::Warning, format(fmt, args...)); }
template <typename... Args>
void error(const char* fmt, const Args&... args) { write(Level::Error, format(fmt, args...)); }
template <typename... Args>
void critical(const char* fmt, const Args&... args) { write(Level::Critical, format(fmt, args...)); }

// Logs at error level with the error currently being handled attached (call inside a catch).
template <typename... Args>
void exception(const char* fmt, const Args&... args) {
  write(Level::Error, format(fmt, args...), std::current_exception());
}

}  // namespace support::log
