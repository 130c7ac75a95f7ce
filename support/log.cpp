#include "support/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <cxxabi.h>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <typeinfo>

#include "support/calendar.h"
#include "support/log_file.h"
#include "support/log_line.h"

namespace support::log {
namespace {

namespace fs = std::filesystem;

// A line at this moment, with its line feed.
std::string line_now(Level level, std::string_view message) {
  const std::time_t now = std::time(nullptr);
  return line(local_time(now), level, message) + "\n";
}

// A file destination rotated by size: a line never splits across files. The size is the
// file's own, read before each line, because other processes (the launcher) append to it too.
// The file is opened by open_private_log: this user's alone, or a fresh one when the name was
// refused, which `note` then says.
class RotatingFile {
 public:
  RotatingFile(fs::path path, std::uintmax_t max_bytes, int backups)
      : path_(std::move(path)), max_bytes_(max_bytes), backups_(backups) {}
  ~RotatingFile() { close(); }

  bool open() {
    std::lock_guard lock(mutex_);
    reopen();
    return file_ != nullptr;
  }

  // Why the name asked for was refused, and where the lines go instead; "" when it was not.
  std::string note() {
    std::lock_guard lock(mutex_);
    return note_;
  }

  void write(const std::string& line) {
    std::lock_guard lock(mutex_);
    if (!file_) return;
    if (max_bytes_ > 0 && current_size() + line.size() >= max_bytes_) rotate();
    if (!file_) return;
    std::fwrite(line.data(), 1, line.size(), file_);
    std::fflush(file_);
  }

  void close() {
    std::lock_guard lock(mutex_);
    if (file_) std::fclose(file_);
    file_ = nullptr;
  }

 private:
  std::uintmax_t current_size() const {
    struct stat st{};
    if (::fstat(::fileno(file_), &st) != 0) return 0;
    return static_cast<std::uintmax_t>(st.st_size);
  }

  void reopen() {
    OpenedLog opened = open_private_log(path_, backups_);
    file_ = opened.file;
    path_ = std::move(opened.path);
    note_ = std::move(opened.note);
  }

  // When the live file cannot be moved aside it stays and later lines are appended to it:
  // losing what was logged is worse than a file above its limit.
  void rotate() {
    std::fclose(file_);
    file_ = nullptr;
    shift_logs(path_, backups_);
    reopen();
    if (file_ && !note_.empty()) {
      const std::string warning = line_now(Level::Warning, "log: " + note_);
      std::fwrite(warning.data(), 1, warning.size(), file_);
    }
  }

  fs::path path_;
  std::uintmax_t max_bytes_;
  int backups_;
  std::FILE* file_ = nullptr;
  std::string note_;
  std::mutex mutex_;
};

struct Logger {
  std::mutex mutex;  // guards the destinations list and threshold
  Level threshold = Level::Info;
  std::shared_ptr<RotatingFile> file;
  bool to_stderr = false;
  bool bare_stderr = false;
  std::mutex stderr_mutex;
};

Logger& logger() {
  static Logger* instance = new Logger();  // never destroyed: threads may log during exit
  return *instance;
}

std::string demangle(const char* name) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> out(abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
  return status == 0 && out ? out.get() : name;
}

}  // namespace

const char* level_name(Level level) {
  switch (level) {
    case Level::Debug: return "DEBUG";
    case Level::Info: return "INFO";
    case Level::Warning: return "WARNING";
    case Level::Error: return "ERROR";
    case Level::Critical: return "CRITICAL";
  }
  return "INFO";
}

std::string line(const std::tm& local_time, Level level, std::string_view message) {
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local_time);
  return std::string(stamp) + " " + level_name(level) + " " + std::string(message);
}

bool attach_file(const fs::path& path, std::uintmax_t max_bytes, int backups) {
  auto file = std::make_shared<RotatingFile>(path, max_bytes, backups);
  const bool opened = file->open();
  const std::string note = file->note();
  if (opened) {
    std::lock_guard lock(logger().mutex);
    logger().file = std::move(file);
  }
  if (!note.empty()) write(Level::Warning, "log: " + note);
  return opened;
}

void attach_stderr(bool bare) {
  // A process started without standard error has no descriptor 2.
  if (::fcntl(STDERR_FILENO, F_GETFD) == -1) return;
  std::lock_guard lock(logger().mutex);
  logger().to_stderr = true;
  logger().bare_stderr = bare;
}

void reset() {
  std::lock_guard lock(logger().mutex);
  logger().file.reset();
  logger().to_stderr = false;
  logger().bare_stderr = false;
  logger().threshold = Level::Info;
}

void set_threshold(Level level) {
  std::lock_guard lock(logger().mutex);
  logger().threshold = level;
}

void shutdown() {
  std::shared_ptr<RotatingFile> file;
  {
    std::lock_guard lock(logger().mutex);
    file = std::move(logger().file);
    logger().to_stderr = false;
  }
  if (file) file->close();
  std::fflush(stderr);
}

std::string describe(std::exception_ptr error) {
  if (!error) return {};
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return demangle(typeid(e).name()) + ": " + e.what();
  } catch (...) {
    auto* type = abi::__cxa_current_exception_type();
    return type ? demangle(type->name()) : std::string("unknown error");
  }
}

void write(Level level, const std::string& message, std::exception_ptr error) {
  std::shared_ptr<RotatingFile> file;
  bool to_stderr, bare;
  {
    std::lock_guard lock(logger().mutex);
    if (level < logger().threshold) return;
    file = logger().file;
    to_stderr = logger().to_stderr;
    bare = logger().bare_stderr;
  }
  if (!file && !to_stderr) return;
  std::string line = line_now(level, message);
  if (error) line += "Traceback: " + describe(error) + "\n";
  if (file) file->write(line);
  if (to_stderr) {
    if (bare) line = message + "\n";
    std::lock_guard lock(logger().stderr_mutex);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  }
}

}  // namespace support::log
