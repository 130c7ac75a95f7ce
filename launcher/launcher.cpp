#include "launcher/launcher.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>

#include "inference/whisper/hub.h"
#include "launcher/app_folders.h"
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
    "detached from this terminal. It says \"started\" once the program serves its page (and, with\n"
    "--no-browser, prints the page's address to open); a program that ends first is shown in its own\n"
    "words, and its exit status is the launcher's. It refuses to run from folders that another\n"
    "account owns or can write. No speech model ships with this build: the program downloads the\n"
    "one it needs on its first start.\n"
    "\noptions:\n"
    "  -h, --help   show this help message and exit\n"
    "  --console    run the program in this terminal, in the launcher's place\n"
    "  --after PID  wait for process PID and the program's running marker first (used after an update)\n"
    "Every other argument is passed on to the program; rirazozadez --help lists them.\n";

bool asks_for_help(const std::vector<std::string>& args) {
  return std::any_of(args.begin(), args.end(), [](const std::string& arg) { return arg == "-h" || arg == "--help"; });
}

// The folders the program will use in its data folder, made absolute against that folder, where
// it runs, as the program names them: the model cache the launcher names, and the recordings
// folder its "--out" names.
struct UsedFolders {
  std::vector<fs::path> used, recordings;
};
UsedFolders used_folders(const fs::path& data, const fs::path& cache, const std::optional<std::string>& out) {
  std::error_code error;
  const fs::path base = fs::absolute(data, error);
  UsedFolders folders{{fs::absolute(cache, error)}, {}};
  if (out) folders.recordings.push_back(base / *out);
  return folders;
}

// What the detached start came to, said to the user; the launcher's exit status. `no_browser`:
// the program opens no browser, so the page's address is shown.
int tell(const platforms::StartOutcome& started, const fs::path& host, const fs::path& data, bool no_browser) {
  const std::string program = support::utf8::path_text(host), folder = support::utf8::path_text(data);
  const std::string log = support::utf8::path_text(data / LOG_FILE);
  switch (started.state) {
    case platforms::StartOutcome::State::answered:
      std::printf("Talvero: started %s, with its data folder %s.\n", program.c_str(), folder.c_str());
      // As the program prints it in a terminal; never logged, since its token opens the page.
      if (no_browser && !started.page.empty()) std::printf("Page: %s\n", started.page.c_str());
      return 0;
    case platforms::StartOutcome::State::ended:
      if (started.err.empty()) {
        std::fprintf(stderr, "Talvero: %s ended with status %d before it served its page; its log %s may say why.\n",
                     program.c_str(), started.status, log.c_str());
      } else {
        std::fwrite(started.err.data(), 1, started.err.size(), stderr);  // the program's own words
        if (started.err.back() != '\n') std::fputc('\n', stderr);
      }
      return started.status;
    case platforms::StartOutcome::State::unwatched:
      std::printf("Talvero: started %s, with its data folder %s; whether it serves its page is not watched here.\n",
                  program.c_str(), folder.c_str());
      return 0;
    case platforms::StartOutcome::State::unanswered: break;
  }
  std::fprintf(stderr,
               "Talvero: %s is starting, with its data folder %s, but has not served its page after %lld s; its log "
               "%s says how it goes.\n",
               program.c_str(), folder.c_str(),
               static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(ANSWER_BOUND).count()),
               log.c_str());
  return 0;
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
  // Nothing is installed or started from folders that others could have filled.
  if (const std::string why = application_refusal(layout); !why.empty()) {
    std::fprintf(stderr, "Talvero: %s\n", why.c_str());
    return 1;
  }
  const std::optional<std::string> variable = system.env(platforms::DATA_DIR_VARIABLE), home = system.env("HOME");
  const fs::path data = data_folder(variable, home, layout, system.platform());
  const fs::path cache = inference::whisper::cache_dir("", data.string(), "", "");
  Arguments arguments = read_arguments(args);
  const std::optional<std::string> out = out_folder(arguments.passed);
  // What the program would refuse at its start, in its words and its order, before anything is
  // made in the data folder: a recordings folder written with a "~" no shell expanded, then the
  // data folder with the folders it will use there.
  std::string why = out ? platforms::unexpanded_tilde_refusal("--out", *out, home.value_or(""), "the recordings") : "";
  if (why.empty()) {
    const UsedFolders folders = used_folders(data, cache, out);
    why = data_folder_refusal(variable, home, layout, system.platform(), folders.used, folders.recordings);
  }
  if (!why.empty()) {
    std::fprintf(stderr, "Talvero: %s\n", why.c_str());
    return 1;
  }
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

  // What an install put in place, or a wait let change, is judged as the first look judged it:
  // a link that now leads to another account's program is not started.
  if (const std::string why = application_refusal(layout); !why.empty()) {
    std::fprintf(stderr, "Talvero: %s\n", why.c_str());
    return 1;
  }
  if (!program_present(layout.host)) report.fail("This copy of Sprevo is incomplete. Install it again.");

  link_shipped_models(layout.models(), cache);

  system.set_env("HF_HUB_CACHE", cache.string());
  system.set_env("HF_HUB_DISABLE_TELEMETRY", "1");
  system.set_env("RIRAZOZADEZ_PREFETCH", "0");
  // The program's own folder it takes by itself, and then names as its own when it refuses it.
  if (names_data_folder(variable, system.platform())) system.set_env(platforms::DATA_DIR_VARIABLE, data.string());
  system.change_dir(data);

  if (arguments.console) {
    std::error_code error = system.replace_process(argv);
    std::fprintf(stderr, "Talvero: can't start %s: %s.\n", support::utf8::path_text(layout.host).c_str(),
                 error.message().c_str());
    return 1;
  }
  const platforms::StartOutcome started = system.start_watched(argv, ANSWER_BOUND);
  if (started.error) report.fail("Sprevo couldn't start.");
  return tell(started, layout.host, data, std::find(argv.begin(), argv.end(), "--no-browser") != argv.end());
}

}  // namespace launcher
