/*
 * Holds the marker that a copy is running, finds the application folder and the launcher, starts
 * the launcher detached after a given process, and reads the machine's memory size. On Windows the
 * marker is a mutex handle; elsewhere a locked file in the data folder. Both stay in one
 * InstanceMarkers never destroyed, so a marker lasts until the process ends. Each
 * platform-dependent step takes a Host, so tests can swap the platform, Windows calls and tool
 * paths.
 */
#include "platforms/instance.h"

#if !defined(_WIN32)
#include <unistd.h>
#endif

#include <charconv>
#include <system_error>

#include "platforms/spawn.h"
#include "platforms/windows_calls.h"
#include "support/file_handle.h"
#include "support/files.h"
#include "support/log.h"
#include "support/process.h"

namespace platforms {

namespace fs = std::filesystem;

void InstanceMarkers::hold(const fs::path& data, const Host& host) {
  if (host.is_windows()) {
    std::uintptr_t handle = 0;
    try {
      // A failure to make the mutex is logged and the copy runs without a marker; nothing reaches
      // the caller.
      handle = host.win().create_mutex(MUTEX_NAME);
    } catch (const std::system_error& e) {
      support::log::info("running.lock: %s", std::string(e.code().message()));
      return;
    }
    std::lock_guard lock(mutex_);
    handles_.push_back(handle);
    return;
  }
  // Everywhere else the marker is a locked file, which the launcher tests before it installs.
  const fs::path path = data / LOCK_FILE;
  std::error_code error;
  std::string refused;
  support::FileHandle file;
  try {
    // The data folder is made first so a first run can hold its marker; a refusal by open_own is
    // checked before error and gets its own message.
    support::create_private_folders(data);
    file = support::FileHandle::open_own(path, support::OpenAs::append_or_create, error, refused);
  } catch (const std::system_error& e) {
    error = e.code();
  }
  if (!refused.empty()) {
    support::log::info(
        "running.lock: %s is not used: it is %s; this copy runs without its running marker, and the "
        "launcher installs no update until you remove it",
        path.string(), support::what_stands_at(path));
    return;
  }
  // Made private and emptied once it is locked, so that a running copy's marker is never touched.
  // An earlier version left it readable by others (0644); a marker that stays so still works.
  if (!error) error = file.lock_exclusive();
  if (!error) file.make_private();
  if (!error) error = file.truncate(0);
  if (error) {
    support::log::info("running.lock: %s", error.message());
    return;
  }
  std::lock_guard lock(mutex_);
  // Kept in files_ so the handle, and with it the lock, is never closed while the process runs.
  files_.push_back(std::move(file));
}

std::size_t InstanceMarkers::held() const {
  std::lock_guard lock(mutex_);
  return files_.size() + handles_.size();
}

InstanceMarkers& held_markers() {
  static auto* markers = new InstanceMarkers;  // never destroyed: the marker lasts until the process ends
  return *markers;
}

void hold_instance(const fs::path& data) { held_markers().hold(data, Host{}); }
void hold_instance(const fs::path& data, Platform platform) { held_markers().hold(data, Host{platform}); }

fs::path application_folder(const fs::path& here) {
  std::error_code ec;
  // here is the application folder only when here/app is a link back to it; otherwise, or when the
  // check fails, its parent is.
  if (fs::is_symlink(here / "app", ec) && fs::equivalent(here / "app", here, ec)) return here;
  return here.parent_path();
}

fs::path launcher(const fs::path& root, Platform platform) {
  // On the mac the launcher lies in the MacOS folder beside root; on Windows the first of two
  // executables in root that exists is taken.
  if (platform == Platform::mac) return root.parent_path() / "MacOS" / "Talvero";
  if (platform == Platform::other) return root / "Talvero";  // beside the program's own folder "app"
  fs::path sprevo = root / "Sprevo.exe";
  std::error_code ec;
  if (fs::exists(sprevo, ec)) return sprevo;
  return root / "Talvero.exe";
}

namespace {

// A path as UTF-8 text (on Windows string() would give the ANSI code page).
std::string utf8_text(const fs::path& path) {
  auto text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace

void start_launcher_after(const fs::path& root, long pid, const std::vector<std::string>& args) {
  start_launcher_after(root, pid, args, Host{});
}

void start_launcher_after(const fs::path& root, long pid, const std::vector<std::string>& args, const Host& host) {
  // The launcher gets --after and the pid ahead of the caller's arguments: pid 4321 and
  // {"--update"} give launcher --after 4321 --update.
  std::vector<std::string> argv{utf8_text(launcher(root, host.platform)), "--after", std::to_string(pid)};
  argv.insert(argv.end(), args.begin(), args.end());
  if (host.is_windows()) {
    host.win().create_process(windows_command_line(argv), root, DETACHED_PROCESS_FLAG);
    return;
  }
  // A new session keeps the launcher out of this process's session; collecting its exit is left to
  // reap_later.
  int child = spawn_process(argv, SpawnOptions{.working_dir = root, .new_session = true});
  reap_later(child);
}

std::optional<std::uint64_t> parse_memsize(std::string_view text) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  // from_chars must consume all that remains: "17179869184\n" gives 17179869184 (16 GiB), while
  // "16 GB", a sign or empty text give nullopt.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

double total_ram_gb() { return total_ram_gb(Host{}); }
double total_ram_gb(Platform platform) { return total_ram_gb(Host{platform}); }

double total_ram_gb(const Host& host) {
  constexpr double GIB = 1073741824.0;
  // 8 GiB is answered whenever the size cannot be read: a throwing Windows call, sysctl not
  // started or timed out, unparsable output, or sysconf failing.
  constexpr double FALLBACK = 8.0;
  if (host.is_windows()) {
    try {
      return static_cast<double>(host.win().total_physical_memory()) / GIB;
    } catch (const std::exception&) {
      return FALLBACK;
    }
  }
  if (host.is_mac()) {
    support::ProcessOptions options;
    options.timeout = host.sysctl_timeout;
    auto result = support::run_process({host.sysctl, "-n", "hw.memsize"}, options);
    if (!result.started || result.timed_out) return FALLBACK;
    auto bytes = parse_memsize(result.out);
    return bytes ? static_cast<double>(*bytes) / GIB : FALLBACK;
  }
#if defined(_SC_PAGESIZE) && defined(_SC_PHYS_PAGES)
  long page = ::sysconf(_SC_PAGESIZE);
  long pages = ::sysconf(_SC_PHYS_PAGES);
  if (page <= 0 || pages <= 0) return FALLBACK;
  // Multiplied in double so page times pages cannot overflow: 4096-byte pages times 4194304 pages
  // is 16 GiB.
  return static_cast<double>(page) * static_cast<double>(pages) / GIB;
#else
  return FALLBACK;  // the system has no such names
#endif
}

}  // namespace platforms
