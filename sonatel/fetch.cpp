/*
 * Downloads one voice's missing files on a background thread and keeps the job's phase for
 * readers. start() checks the back-off, then runs run() on a thread, which calls fetch_all() and
 * records either "ready" or the error with a retry time. fetch_all() offers each missing file's
 * addresses, mirror first, to one(), which checks the pinned digest, reports progress and strips
 * credentials from errors.
 */
#include "sonatel/fetch.h"

#include <algorithm>
#include <exception>

#include "platforms/power.h"
#include "support/file_handle.h"
#include "support/files.h"
#include "support/log.h"
#include "support/progress.h"
#include "support/thread.h"
#include "support/utf8.h"

namespace sonatel {
namespace {

namespace fs = std::filesystem;

// A larger mirror.json is treated like a missing one, before any of it is read.
constexpr std::uintmax_t MAX_MIRROR_BYTES = 1 << 20;

std::string text_of(const support::Json& value, const std::string& what) {
  if (!value.is_string()) throw std::runtime_error("mirror.json: " + what + " is not text");
  return value.get<std::string>();
}

}  // namespace

support::DownloadOptions request_options() {
  support::DownloadOptions options;
  options.connect_timeout = std::chrono::seconds(60);
  options.stall_timeout = std::chrono::seconds(60);
  options.low_speed_bytes = 1;
  return options;
}

void trust_bundle(support::DownloadOptions& options, const Paths& paths) {
  std::error_code ec;
  if (fs::is_regular_file(paths.bundle, ec)) options.ca_file = paths.bundle;
}

// Worked: 3 transfer failures double 60 s twice to 240 s. min() trims the last doubling: damaged
// with 6 failures reaches 16 h and returns the 12 h cap. 0 or 1 failures return the first wait.
std::chrono::seconds retry_after(int failures, bool damaged) {
  using std::chrono::seconds;
  const seconds first = damaged ? seconds(30 * 60) : seconds(60);
  const seconds most = damaged ? seconds(12 * 3600) : seconds(30 * 60);
  seconds wait = first;
  for (int i = 1; i < failures && wait < most; ++i) wait *= 2;
  return std::min(wait, most);
}

// Any missing, oversized, non-UTF-8 or malformed file, or one without this language, yields no
// mirror. The types of base and of the language's table are checked later, by fetch_all.
std::optional<Mirror> read_mirror(const fs::path& file, const std::string& lang) {
  std::error_code ec;
  auto size = fs::file_size(file, ec);
  if (ec || size > MAX_MIRROR_BYTES) return std::nullopt;
  auto text = support::read_file(file);
  if (!text || !support::utf8::valid(*text)) return std::nullopt;
  auto json = support::parse_json(*text);
  if (!json || !json->is_object() || !json->contains("base")) return std::nullopt;
  auto voices = json->find("voices");
  if (voices == json->end() || !voices->is_object() || !voices->contains(lang)) return std::nullopt;
  return Mirror{(*json)["base"], (*voices)[lang]};
}

std::string mirror_name(const std::string& lang, const std::string& name, const std::string& sha) {
  return "voice-" + lang + "-" + sha.substr(0, 12) + "-" + name;
}

std::string log_host(const std::string& url) {
  size_t first = url.find('/');
  size_t second = first == std::string::npos ? first : url.find('/', first + 1);
  if (second == std::string::npos) return "?";
  size_t third = url.find('/', second + 1);
  std::string host = url.substr(second + 1, third == std::string::npos ? std::string::npos : third - second - 1);
  size_t at = host.rfind('@');
  return at == std::string::npos ? host : host.substr(at + 1);
}

// The shown form ends before the first '?' or '#' and drops the user-info before an '@' that
// precedes the next '/'. Each search resumes after the inserted text, so a replacement is never
// scanned again.
std::string without_secrets(const std::string& text, const std::string& url) {
  std::string shown = url.substr(0, url.find_first_of("?#"));
  size_t scheme = shown.find("://");
  size_t host = scheme == std::string::npos ? 0 : scheme + 3;
  size_t at = shown.find('@', host);
  if (at != std::string::npos && at < shown.find('/', host)) shown.erase(host, at + 1 - host);
  std::string out = text;
  for (size_t i = out.find(url); !url.empty() && i != std::string::npos; i = out.find(url, i + shown.size())) {
    out.replace(i, url.size(), shown);
  }
  return out;
}

Fetch::Fetch(const Catalogue& catalogue, std::string lang, FetchHooks hooks)
    : catalogue_(catalogue), lang_(std::move(lang)), total_(catalogue.size(lang_)), hooks_(std::move(hooks)) {}

Fetch::~Fetch() { wait(); }

Fetch::State Fetch::state() const {
  std::lock_guard lock(state_lock_);
  return State{phase_, error_, total_, got_.load()};
}

void Fetch::wait() {
  std::lock_guard lock(start_lock_);
  if (thread_.joinable()) thread_.join();
}

// While a run is active, or after a failure until retry_at_ passes, the call does nothing. Phase
// is set before the thread exists, so state() shows "downloading" at once. A finished thread is
// joined first because assigning over a joinable std::thread ends the program.
void Fetch::start() {
  std::lock_guard lock(start_lock_);
  if (running_) return;
  {
    std::lock_guard state(state_lock_);
    if (phase_ == "error" && hooks_.now() < retry_at_) return;
    phase_ = "downloading";
    error_.clear();
  }
  if (thread_.joinable()) thread_.join();  // the previous run has ended
  running_ = true;
  try {
    thread_ = support::start_thread("voice-" + lang_, [this] { run(); });
  } catch (...) {
    running_ = false;
    throw;
  }
}

// Success resets failures_, so the next back-off starts from the first step. A DigestMismatch
// selects the longer back-off. state() keeps the message repaired and cut to 200 characters, while
// the log gets it whole. running_ is cleared only after the outcome is published.
void Fetch::run() {
  platforms::background_thread();
  const std::string label = catalogue_.label(lang_);
  try {
    fetch_all();
    {
      std::lock_guard state(state_lock_);
      phase_ = "ready";
      failures_ = 0;
    }
    support::log::info("%s downloaded", label);
  } catch (const std::exception& e) {
    const bool damaged = dynamic_cast<const support::DigestMismatch*>(&e) != nullptr;
    {
      std::lock_guard state(state_lock_);
      phase_ = "error";
      error_ = support::utf8::cut(support::utf8::repair(e.what()), 200);
      retry_at_ = hooks_.now() + retry_after(++failures_, damaged);
    }
    support::log::warning("%s: %s", label, e.what());
  }
  running_ = false;
}

// Sums catalogue sizes, not sizes on disk, of the files owned at their final names.
std::int64_t Fetch::done() const {
  const fs::path folder = catalogue_.user_folder(lang_);
  std::int64_t held = 0;
  for (const FileEntry& file : catalogue_.entry(lang_).files) {
    if (support::own_file_at(folder / file.name)) held += file.bytes;
  }
  return held;
}

void Fetch::report(double fraction) const {
  if (!hooks_.progress) return;
  if (ProgressHook hook = hooks_.progress()) hook(catalogue_.label(lang_), fraction);
}

void Fetch::fetch_all() {
  const fs::path folder = catalogue_.user_folder(lang_);
  support::create_private_folders(folder);
  const std::optional<Mirror> mirror = read_mirror(catalogue_.paths().mirror, lang_);
  got_ = done();
  for (const FileEntry& file : catalogue_.entry(lang_).files) {
    // Anything else at the name (a pipe, a link, another account's file) is downloaded over.
    if (support::own_file_at(folder / file.name)) continue;
    // Tried in order: the mirror's base plus its asset name when mirror.json lists this file, then
    // the catalogue URL. A failure before the last address is logged with the host alone.
    std::vector<std::string> addresses;
    if (mirror) {
      if (!mirror->files.is_object()) throw std::runtime_error("mirror.json: the voices of " + lang_ + " are no table");
      if (auto asset = mirror->files.find(file.name); asset != mirror->files.end()) {
        addresses.push_back(text_of(mirror->base, "\"base\"") + text_of(*asset, file.name));
      }
    }
    addresses.push_back(catalogue_.url(file));
    for (size_t i = 0; i < addresses.size(); ++i) {
      try {
        one(addresses[i], folder / file.name, file);
        break;
      } catch (const std::exception& e) {
        // The last source's error goes to the caller, which reports it: logged here too, it
        // would reach the terminal twice.
        if (i + 1 == addresses.size()) throw;
        support::log::info("%s from %s: %s", file.name, log_host(addresses[i]), e.what());
      }
    }
  }
  report(1.0);
}

void Fetch::one(const std::string& url, const fs::path& dest, const FileEntry& file) {
  if (!pinned(file.sha256)) {
    throw std::runtime_error(file.name + " has no pinned digest, so it can't be checked; it is not downloaded");
  }
  support::DownloadOptions options = hooks_.transport;
  trust_bundle(options, catalogue_.paths());
  support::TensThrottle shown;  // the percent last reported in this transfer
  // The folder gains this file only once it is complete, so what it holds is counted once, not at every chunk.
  const std::int64_t held = done();
  // have counts this transfer only. Example: 50 MB held and 3 MB received of a 73 MB voice give
  // got 53 MB and a fraction near 0.73. shown.next decides from the whole percent whether to
  // report.
  options.progress = [&](std::uint64_t have, std::optional<std::uint64_t>) {
    const std::int64_t got = held + static_cast<std::int64_t>(have);
    got_ = got;
    const std::int64_t pct =
        support::whole_percent(static_cast<std::uint64_t>(got), static_cast<std::uint64_t>(total_));
    // The hook is looked up once per chunk: the test and the call use the same one.
    const ProgressHook hook = hooks_.progress ? hooks_.progress() : ProgressHook();
    if (hook && shown.next(pct)) hook(catalogue_.label(lang_), static_cast<double>(got) / static_cast<double>(total_));
  };
  support::RetryOptions retry;
  // The throttle restarts for each retried transfer. Without a pause hook, the sleep is 5 s, 8 s
  // and 11 s after the first three failures.
  retry.pause = [&](int failed) {
    shown = {};
    if (hooks_.pause) {
      hooks_.pause(failed);
    } else {
      std::this_thread::sleep_for(std::chrono::seconds(2 + 3 * failed));
    }
  };
  try {
    support::download_with_retries(url, dest, options,
                                   {.size = static_cast<std::uint64_t>(file.bytes), .sha256 = file.sha256}, retry);
  } catch (const support::DigestMismatch& e) {
    throw support::DigestMismatch(without_secrets(e.what(), url), e.status);
  } catch (const support::DownloadError& e) {
    // A source that answers ranges from the wrong place would do so again: start afresh next time.
    std::error_code ec;
    if (e.status == 206) fs::remove(support::partial_path(dest), ec);
    throw support::DownloadError(without_secrets(e.what(), url), e.status);
  }
}

}  // namespace sonatel
