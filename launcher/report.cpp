#include "launcher/report.h"

#include <cstdarg>
#include <cstdlib>
#include <cstdio>
#include <ctime>
#include <vector>

#include "support/calendar.h"
#include "support/file_handle.h"

namespace launcher {

std::string log_line(const std::tm& local_time, const std::string& message) {
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local_time);
  return std::string(stamp) + " INFO launcher: " + message;
}

void Report::log(const char* format, ...) const {
  std::va_list args;
  va_start(args, format);
  std::va_list again;
  va_copy(again, args);
  int size = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string message;
  if (size > 0) {
    std::vector<char> text(static_cast<std::size_t>(size) + 1);
    std::vsnprintf(text.data(), text.size(), format, again);
    message.assign(text.data(), static_cast<std::size_t>(size));
  }
  va_end(again);
  std::time_t now = std::time(nullptr);
  std::string line = log_line(support::local_time(now), message) + "\n";
  std::error_code error;
  support::FileHandle file = support::FileHandle::open(data_ / LOG_FILE, support::OpenAs::append_or_create, error);
  if (error) return;
  // One write at the end, so that the program's own lines never interleave with it.
  (void)file.write_all(line);
}

void Report::fail(const std::string& message) const {
  log("%s", message.c_str());
  system_.show_dialog(message);
  system_.exit(1);
  std::abort();  // exit never returns; this keeps the compiler sure of it
}

}  // namespace launcher
