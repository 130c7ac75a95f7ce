#include "vorlang/app/logging.h"

#include <cstdlib>
#include <exception>

#include "platforms/descriptors.h"
#include "support/files.h"
#include "support/log.h"
#include "support/thread.h"

namespace vorlang {
namespace {

namespace log = support::log;

[[noreturn]] void on_uncaught() {
  std::exception_ptr error = std::current_exception();
  std::string name = support::current_thread_name();
  if (name == "MainThread") {
    log::write(log::Level::Critical, "crash", error);
  } else {
    log::write(log::Level::Critical, support::format("thread %s crashed", name), error);
  }
  log::shutdown();
  std::abort();  // what the process would do without the hook
}

}  // namespace

void install_crash_hooks() { std::set_terminate(on_uncaught); }

std::string make_data_folder(const std::filesystem::path& data_dir) {
  try {
    support::create_private_folders(data_dir);
    return "";
  } catch (const std::filesystem::filesystem_error& e) {
    return "cannot be made (" + e.code().message() + ")";
  }
}

void setup_logging(const std::filesystem::path& data_dir) {
  log::set_threshold(log::Level::Info);
  // Standard error first: a log file that is refused is said so there too.
  if (platforms::standard_error_open()) log::attach_stderr();
  log::attach_file(data_dir / "rirazozadez.log", 1000000, 2);
  install_crash_hooks();
}

}  // namespace vorlang
