// The background download of one voice's missing files into the user's voice folder: from the
// mirror first when "mirror.json" lists a file, then from the model hub. Each file goes through
// its partial file "<name>.part", resumes after a cut, is tried five times with growing pauses,
// and is moved into place only once its SHA-256 matched. A failed download is started again
// only after a back-off, so a voice that keeps failing is not downloaded for every spoken line.
//
//   auto job = std::make_shared<sonatel::Fetch>(catalogue, "uk");
//   job->start();                     // returns at once; the thread "voice-uk" downloads
//   sonatel::Fetch::State s = job->state();  // phase "downloading", got / total bytes
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "sonatel/catalogue.h"
#include "sonatel/sonatel.h"
#include "support/download.h"
#include "support/json.h"

namespace sonatel {

// Every request of the module: 60 s to connect and for each wait for data.
support::DownloadOptions request_options();
// Trusts exactly the certificate bundle shipped beside the program when it is there (the
// system's authorities otherwise).
void trust_bundle(support::DownloadOptions& options, const Paths& paths);

// What a job uses from outside; tests replace any of it.
struct FetchHooks {
  // The progress hook in force, read at every report.
  std::function<ProgressHook()> progress;
  // Called with the number of failed transfers of a file so far before the next one; empty
  // sleeps 2 + 3 × that many seconds.
  std::function<void(int failed)> pause;
  std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
  // The options of every transfer (progress comes in pieces of 256 KiB).
  support::DownloadOptions transport = [] {
    support::DownloadOptions options = request_options();
    options.progress_step = 262144;
    return options;
  }();
};

// How long a failed download waits before the next request for the voice starts it again:
// transfer failures from 1 minute doubling to 30 minutes, damaged files from 30 minutes doubling
// to 12 hours (a wrong digest is unlikely to mend itself).
std::chrono::seconds retry_after(int failures, bool damaged);

// The mirror's address prefix and its files for a language ("mirror.json": {"base": ...,
// "voices": {lang: {file name: asset name}}}); none when the file, the keys or the language are
// missing or it is no JSON object.
struct Mirror {
  support::Json base;
  support::Json files;
};
std::optional<Mirror> read_mirror(const std::filesystem::path& file, const std::string& lang);

// The asset name of a voice file on a mirror: "voice-<lang>-<first 12 of sha>-<name>".
std::string mirror_name(const std::string& lang, const std::string& name, const std::string& sha);

// The host of an address for the log: the piece between the second and third "/", without
// any user name or password.
std::string log_host(const std::string& url);

// `text` with every occurrence of `url` shown without its user name, password and query, so that
// an error that quotes the address can be logged and shown.
std::string without_secrets(const std::string& text, const std::string& url);

class Fetch {
 public:
  // Throws LookupError for a language without a voice.
  Fetch(const Catalogue& catalogue, std::string lang, FetchHooks hooks = {});
  ~Fetch();  // waits for the download thread
  Fetch(const Fetch&) = delete;
  Fetch& operator=(const Fetch&) = delete;

  struct State {
    std::string phase;  // "idle", "downloading", "ready" or "error"
    std::string error;  // the first 200 characters of the last failure
    std::int64_t total = 0;
    std::int64_t got = 0;
  };
  State state() const;
  const std::string& lang() const { return lang_; }

  // Starts the download thread unless one runs or a failed run's back-off has not passed.
  void start();
  // Brings every missing file into the user's voice folder on the calling thread; throws the
  // error of the last address tried when a file cannot be had.
  void fetch_all();
  // Bytes of the voice's files already under their final names (catalogue sizes).
  std::int64_t done() const;
  // Waits until the download thread (if any) has ended.
  void wait();

 private:
  void run();
  void one(const std::string& url, const std::filesystem::path& dest, const FileEntry& file);
  void report(double fraction) const;

  const Catalogue& catalogue_;
  const std::string lang_;
  const std::int64_t total_;
  FetchHooks hooks_;

  std::mutex start_lock_;  // taken by start() and wait(): one of them touches thread_ at a time
  std::thread thread_;
  std::atomic<bool> running_{false};
  std::atomic<std::int64_t> got_{0};

  mutable std::mutex state_lock_;  // phase, error and the back-off
  std::string phase_ = "idle";
  std::string error_;
  int failures_ = 0;
  std::chrono::steady_clock::time_point retry_at_{};
};

}  // namespace sonatel
