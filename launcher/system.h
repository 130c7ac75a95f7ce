// The operating-system calls of the launcher, behind an interface of our own: the platform is a
// value and the macOS tools are paths, so every branch (macOS, Windows, other) runs in tests on
// any system with a fake or with fake tools.
//
//   launcher::PosixSystem system(launcher::SystemOptions{});
//   if (system.take_marker(data) == launcher::Marker::free) { install(); system.release_marker(); }
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platforms/platform.h"
#include "platforms/processes.h"

namespace launcher {

// What a try of the running marker found.
enum class Marker {
  free,     // taken by this launcher (held until release_marker)
  held,     // a running copy of the program holds it
  unknown,  // it could not be checked (open failed, or the lock failed for another reason)
};

struct SystemOptions {
  platforms::Platform platform = platforms::PLATFORM;
  std::string hdiutil = "/usr/bin/hdiutil";
  std::string ditto = "/usr/bin/ditto";
  std::string osascript = "/usr/bin/osascript";
  std::chrono::milliseconds step{200};  // the pause between two tries of a wait
  // Test builds only: the step after which the launcher ends itself, as a kill would.
  std::string stop_after;
};

class System {
 public:
  virtual ~System() = default;
  virtual const SystemOptions& options() const = 0;
  platforms::Platform platform() const { return options().platform; }

  // The running executable, made absolute with every link resolved; nullopt when unknown.
  virtual std::optional<std::filesystem::path> own_path() = 0;
  virtual std::optional<std::string> env(const std::string& name) = 0;
  virtual void set_env(const std::string& name, const std::string& value) = 0;
  virtual void change_dir(const std::filesystem::path& folder) = 0;  // failures ignored
  virtual void sleep(std::chrono::milliseconds time) = 0;

  // Whether process `pid` still exists (false when the probe fails).
  virtual bool process_alive(long pid) = 0;
  // Tries the running marker of `data` once, without waiting.
  virtual Marker take_marker(const std::filesystem::path& data) = 0;
  virtual void release_marker() = 0;

  // Runs a tool and waits for it: its exit status, or -1 when it could not start or was ended
  // by a signal.
  virtual int run_tool(const std::vector<std::string>& argv) = 0;
  // Replaces this process by argv[0]; returns only on failure, with the reason.
  virtual std::error_code replace_process(const std::vector<std::string>& argv) = 0;
  // Starts argv[0] in a new session of its own, its standard input and output on the null device,
  // and waits until it answers that it serves, ends (with what it wrote on standard error) or
  // `bound` passes: platforms::start_watched. An error when it could not be started (exec
  // failures included).
  virtual platforms::StartOutcome start_watched(const std::vector<std::string>& argv,
                                                std::chrono::milliseconds bound) = 0;
  // Shows the failure dialog (replacing this process where the platform shows it through a
  // tool); returns only when it could not be shown.
  virtual void show_dialog(const std::string& message) = 0;
  // Exchanges two folders in one step where the system can; false when it cannot.
  virtual bool exchange_folders(const std::filesystem::path& a, const std::filesystem::path& b) = 0;
  [[noreturn]] virtual void exit(int status) = 0;

  // Marks the end of one step of an install (test builds can end the process there).
  virtual void step_done(std::string_view step) = 0;
};

// The real calls, made through the platforms module (platforms/processes.h on POSIX systems).
// The Windows branch's process start goes through the platforms module's Windows calls (a
// stand-in that fails on other systems).
class PosixSystem : public System {
 public:
  explicit PosixSystem(SystemOptions options) : options_(std::move(options)) {}
  ~PosixSystem() override;
  const SystemOptions& options() const override { return options_; }
  std::optional<std::filesystem::path> own_path() override;
  std::optional<std::string> env(const std::string& name) override;
  void set_env(const std::string& name, const std::string& value) override;
  void change_dir(const std::filesystem::path& folder) override;
  void sleep(std::chrono::milliseconds time) override;
  bool process_alive(long pid) override;
  Marker take_marker(const std::filesystem::path& data) override;
  void release_marker() override;
  int run_tool(const std::vector<std::string>& argv) override;
  std::error_code replace_process(const std::vector<std::string>& argv) override;
  platforms::StartOutcome start_watched(const std::vector<std::string>& argv, std::chrono::milliseconds bound) override;
  void show_dialog(const std::string& message) override;
  bool exchange_folders(const std::filesystem::path& a, const std::filesystem::path& b) override;
  [[noreturn]] void exit(int status) override;
  void step_done(std::string_view step) override;

 private:
  SystemOptions options_;
  platforms::MarkerLock marker_;
};

// The dialog script: the message is handed to the script runner as an argument, never put into
// the script text.
std::vector<std::string> dialog_command(const std::string& osascript, const std::string& message);

}  // namespace launcher
