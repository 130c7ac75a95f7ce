#include "launcher/report.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "support/calendar.h"
#include "support/log_file.h"
#include "support/log_line.h"

namespace launcher {

std::string log_line(const std::tm& local_time, const std::string& message) {
  return support::log::line(local_time, support::log::Level::Info, "launcher: " + message);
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
  // Never into a file another account planted or others can read: the program's own log says
  // why it refused the name.
  std::FILE* file = support::log::append_to_private_log(data_ / LOG_FILE);
  if (!file) return;
  // One write at the end, so that the program's own lines never interleave with it.
  std::fwrite(line.data(), 1, line.size(), file);
  std::fclose(file);
}

void Report::fail(const std::string& message) const {
  log("%s", message.c_str());
  system_.show_dialog(message);
  system_.exit(1);
  std::abort();  // exit never returns; this keeps the compiler sure of it
}

}  // namespace launcher
