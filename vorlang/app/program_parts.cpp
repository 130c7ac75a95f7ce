#include "vorlang/app/program_parts.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "platforms/host.h"
#include "platforms/power.h"
#include "platforms/spawn.h"
#include "platforms/windows_calls.h"
#include "support/http/router.h"
#include "support/http/server.h"
#include "support/log.h"
#include "vorlang/app/preparation.h"
#include "vorlang/app/running_copy.h"
#include "vorlang/audio/device/audio_backend.h"
#include "vorlang/config/keys.h"
#include "vorlang/config/module.h"
#include "vorlang/recordings/repair.h"

namespace vorlang {
namespace fs = std::filesystem;

ProgramParts::ProgramParts(const Module& module, std::vector<std::string> own_args,
                           std::function<std::optional<UpdateOffer>()> offer)
    : module_(module), own_args_(std::move(own_args)), offer_(std::move(offer)) {}

ProgramParts::~ProgramParts() {
  if (server_) server_->stop();
}

void ProgramParts::print_devices() {
  auto devices = portaudio().devices();
  for (std::size_t i = 0; i < devices.size(); ++i) std::printf("%3zu %s\n", i, devices[i].name.c_str());
  std::fflush(stdout);
}

void ProgramParts::build_engine(const Options& options) {
  options_ = options;
  if (options.fake_speakers) fs::create_directories(*options.fake_speakers);
}

int ProgramParts::bind_web(int port) {
  support::http::ServerOptions options;
  options.name = "web";
  options.port = static_cast<std::uint16_t>(port);
  options.reuse_address = platforms::REUSE_ADDRESS;
  // The listening socket is not opened close-on-exec by the network library; a launcher started
  // for an update must not inherit the port.
  options.before_bind = [](std::intptr_t socket) {
    int fd = static_cast<int>(socket);
    ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
  };
  support::http::Router router;
  const int pid = ::getpid();
  router.add("GET", support::http::Router::Match::exact, "/ping", [pid](support::http::Exchange& ex) {
    ex.json(200, support::Json{{"app", APP_ID}, {"pid", pid}});
  });
  router.add("GET", support::http::Router::Match::exact, "/", [this](support::http::Exchange& ex) {
    std::string problem = this->problem();
    ex.send(200, "text/plain; charset=utf-8",
            problem.empty() ? "Sprevo is running.\n" : "Sprevo can't listen yet: " + problem + "\n");
  });
  router.add("POST", support::http::Router::Match::exact, "/update", [this](support::http::Exchange& ex) {
    std::string refusal = restart_to_update(*this, module_.HERE.parent_path(), own_args_);
    if (refusal.empty()) {
      ex.json(200, support::Json{{"ok", true}});
    } else {
      ex.json(409, support::Json{{"error", refusal}});
    }
  });
  server_ = std::make_unique<support::http::Server>(options, std::move(router));
  return server_->port();
}

void ProgramParts::start_phone(int) {}  // the phone link plugs in here

void ProgramParts::start_web() { server_->start(); }

bool ProgramParts::already_running(int port) { return vorlang::already_running(port); }

void ProgramParts::hold_marker() { hold_instance_mutex(module_.DATA); }

std::optional<std::string> ProgramParts::update_version() { return std::nullopt; }  // no component yet

std::string ProgramParts::updates_setting() { return ""; }

void ProgramParts::start_updates() {}

void ProgramParts::open_browser(const std::string& url) {
  try {
    platforms::Host host;
    if (host.is_windows()) {
      host.win().shell_open(url);
      return;
    }
    support::SpawnOptions options;
    options.quiet = true;
    platforms::reap_later(platforms::spawn_process({host.is_mac() ? host.mac_opener : host.other_opener, url}, options));
  } catch (const std::exception&) {
    // no browser: the address is in the log
  }
}

void ProgramParts::repair_calls() {
  vorlang::repair_calls(options_.out, {.after_s = module_.constants.REPAIR_AFTER_S});
}

void ProgramParts::keep_awake(bool on) { module_.platform.keep_awake(on); }

std::string ProgramParts::prepare(const Options& options) {
  auto keys = load_env();
  if (options.engine == "gemini" && keys[GEMINI_API_KEY].empty()) {
    throw std::runtime_error(missing_gemini_key(module_.DATA / ".env"));
  }
  if (options.replaying()) throw std::runtime_error("This build can't replay recordings yet.");
  return "no recogniser + no translator";
}

void ProgramParts::run(const std::optional<std::string>&) { stop_.wait(); }

void ProgramParts::fail(const std::string& problem) {
  support::log::error("startup failed: %s", problem);
  std::lock_guard lock(mutex_);
  problem_ = problem;
}

std::string ProgramParts::problem() const {
  std::lock_guard lock(mutex_);
  return problem_;
}

void ProgramParts::wait_stop() { stop_.wait(); }

void ProgramParts::set_stop() { stop_.set(); }

void ProgramParts::drain(double) {}  // the engine's drain plugs in here

void ProgramParts::end_call() {}

std::optional<UpdateOffer> ProgramParts::update_offer() {
  return offer_ ? offer_() : std::nullopt;
}

}  // namespace vorlang
