// The logger's destinations and the crash hooks, set up once by main before anything else is
// built.
#pragma once
#include <filesystem>

namespace vorlang {

// Threshold INFO; "rirazozadez.log" in the data folder (rotated at 1,000,000 bytes, two backups;
// silently none when it cannot be opened); standard error when the process has one; then the
// crash hooks.
//
//   setup_logging(module.DATA);
void setup_logging(const std::filesystem::path& data_dir);

// Makes the data folder (and its parents) when it is missing, private to this user, before the
// log goes there. Returns "" or the system's reason why it cannot be made, for a warning once the
// log is set up.
//
//   const std::string problem = make_data_folder(module.DATA);
//   setup_logging(module.DATA);
//   if (!problem.empty()) support::log::warning("data folder %s: %s", module.DATA.string(), problem);
std::string make_data_folder(const std::filesystem::path& data_dir);

// An error that nothing catches is logged at critical level with its description: "crash" on
// the main thread, "thread %s crashed" on any other (threads started by support::start_thread
// log it themselves and carry on).
void install_crash_hooks();

}  // namespace vorlang
