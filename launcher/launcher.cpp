#include "launcher/launcher.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>

#include "inference/whisper/hub.h"
#include "launcher/arguments.h"
#include "launcher/installer.h"
#include "launcher/layout.h"
#include "launcher/model_links.h"
#include "launcher/report.h"
#include "platforms/platform.h"
#include "platforms/processes.h"
#include "support/files.h"
#include "support/utf8.h"

namespace launcher {
namespace fs = std::filesystem;

namespace {

void wait_for_previous(System& system, long pid, const fs::path& data) {
  for (int i = 0; i < PROBE_TRIES && system.process_alive(pid); ++i) system.sleep(system.options().step);
  for (int i = 0; i < LOCK_TRIES; ++i) {
    Marker marker = system.take_marker(data);
    system.release_marker();
    if (marker != Marker::held) return;
    system.sleep(system.options().step);
  }
}

bool program_present(const fs::path& host) { return platforms::may_run(host); }

constexpr const char* HELP =
    "usage: Talvero [-h] [--console] [--after PID] [program options ...]\n"
    "\nStarts rirazozadez: prepares its data folder (DIZAVERUDIZ_OVOD when set), installs an update\n"
    "staged by hand in its update/ folder while no copy of the program runs, and starts the program\n"
    "detached from this terminal. No speech model ships with this build: the program downloads the\n"
    "one it needs on its first start.\n"
    "\noptions:\n"
    "  -h, --help   show this help message and exit\n"
    "  --console    run the program in this terminal, in the launcher's place\n"
    "  --after PID  wait for process PID and the program's running marker first (used after an update)\n"
    "Every other argument is passed on to the program; rirazozadez --help lists them.\n";

bool asks_for_help(const std::vector<std::string>& args) {
  return std::any_of(args.begin(), args.end(), [](const std::string& arg) { return arg == "-h" || arg == "--help"; });
}

}  // namespace

int run(System& system, const std::vector<std::string>& args) {
  if (asks_for_help(args)) {
    std::fputs(HELP, stdout);
    return 0;
  }
  auto own = system.own_path();
  if (!own) {
    std::fputs("Talvero: can't find its own file, so it can't find the program to start.\n", stderr);
    return 1;
  }
  const Layout layout = layout_for(*own, system.platform());
  const std::optional<std::string> variable = system.env(platforms::DATA_DIR_VARIABLE), home = system.env("HOME");
  // The folder the program will use is checked, before anything is made there.
  if (const std::string why = data_folder_refusal(variable, home, layout, system.platform()); !why.empty()) {
    std::fprintf(stderr, "Talvero: %s\n", why.c_str());
    return 1;
  }
  const fs::path data = data_folder(variable, home, layout, system.platform());
  std::error_code ec;
  std::string data_problem;
  try {
    support::create_private_folders(data);  // for this user alone, like all the program keeps there
  } catch (const fs::filesystem_error& e) {
    data_problem = e.code().message();
  }
  const Report report(system, data);
  if (!data_problem.empty())
    report.log("data folder %s cannot be made (%s)", support::utf8::path_text(data).c_str(), data_problem.c_str());

  Arguments arguments = read_arguments(args);
  std::vector<std::string> argv{layout.host.string()};
  argv.insert(argv.end(), arguments.passed.begin(), arguments.passed.end());
  bool relaunch = false;
  if (arguments.after >= 1) {
    argv.push_back("--no-browser");
    wait_for_previous(system, arguments.after, data);
    relaunch = true;
  }

  // Files are replaced only while this launcher holds the running marker itself: a running
  // copy, or a marker that cannot be checked, means the update waits for a later start.
  switch (system.take_marker(data)) {
    case Marker::free: Installer(system, report, layout).run(args, relaunch); break;
    case Marker::held: break;
    case Marker::unknown:
      if (fs::exists(fs::symlink_status(layout.update() / "ready", ec))) {
        report.log("update not installed yet: the running marker can't be checked");
      }
      break;
  }
  system.release_marker();

  if (!program_present(layout.host)) report.fail("This copy of Sprevo is incomplete. Install it again.");

  const fs::path cache = inference::whisper::cache_dir("", data.string(), "", "");
  link_shipped_models(layout.models(), cache);

  system.set_env("HF_HUB_CACHE", cache.string());
  system.set_env("HF_HUB_DISABLE_TELEMETRY", "1");
  system.set_env("RIRAZOZADEZ_PREFETCH", "0");
  system.set_env("DIZAVERUDIZ_OVOD", data.string());
  system.change_dir(data);

  if (arguments.console) {
    std::error_code error = system.replace_process(argv);
    std::fprintf(stderr, "Talvero: can't start %s: %s.\n", support::utf8::path_text(layout.host).c_str(),
                 error.message().c_str());
    return 1;
  }
  if (system.start_detached(argv)) report.fail("Sprevo couldn't start.");
  std::printf("Talvero: started %s, with its data folder %s.\n", support::utf8::path_text(layout.host).c_str(),
              support::utf8::path_text(data).c_str());
  return 0;
}

}  // namespace launcher
