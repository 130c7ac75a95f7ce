// The program's AppParts over what this build carries: the device list, the bus, the engine with
// its translators and recogniser, the page server with its lifeline, the running marker,
// keep-awake, the browser, the repair of recordings, the phone link and the live call pipeline
// that runs the calls. The update component plugs in here when the build has one.
//
//   vorlang::ProgramParts parts(module, {argv + 1, argv + argc});
//   vorlang::watch_stop_signals([&] { parts.set_stop(); });
//   return vorlang::run_app(options, parts, exits);
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platforms/start_answer.h"
#include "support/sync.h"
#include "vorlang/app/app_parts.h"
#include "vorlang/app/update_restart.h"
#include "vorlang/config/bus.h"
#include "vorlang/web/web_engine.h"

namespace support::http {
class Exchange;
class Server;
}
namespace pairwave {
class Pairwave;
}
namespace vorlang::live {
class LivePipeline;
}
namespace vorlang::web {
class Lifeline;
struct PageServer;
}

namespace vorlang {

struct Module;
class Listener;
class EnginePages;
class EnginePhone;
class PhoneLinkControl;

class ProgramParts : public AppParts, public RestartSubject, public web::UpdateControl {
 public:
  // `own_args`: the program's arguments without its name (the update restart passes them on).
  // `offer`: what the update component offers; empty without one. `answer`: the launcher's
  // answer pipe, when one started this process and waits for it.
  ProgramParts(const Module& module, std::vector<std::string> own_args,
               std::function<std::optional<UpdateOffer>()> offer = {}, platforms::StartAnswer answer = {});
  ~ProgramParts() override;

  void print_devices() override;
  void build_engine(const Options& options) override;
  int bind_web(int port) override;
  void start_phone(int port) override;
  void start_web() override;
  bool already_running(int port) override;
  void hold_marker() override;
  void answer_starter() override;
  std::optional<std::string> update_version() override;
  std::string updates_setting() override;
  void start_updates() override;
  bool open_browser(const std::string& url) override;
  void repair_calls() override;
  void keep_awake(bool on) override;
  std::optional<std::string> prepare(const Options& options) override;
  void run(const std::optional<std::string>& replay) override;
  void fail(const std::string& problem) override;
  void wait_stop() override;
  void set_stop() override;
  void drain(double seconds) override;
  void end_call() override;
  void close_servers() override;

  // RestartSubject
  bool call_running() override;
  std::optional<UpdateOffer> update_offer() override;
  void stop() override { set_stop(); }

  // web::UpdateControl: the update on offer, and the restart into it.
  support::Json state() override;
  void set_later() override {}
  void check_now() override {}
  std::string restart() override;

 private:
  // The data folder's lasting token for a live start; a replay's own, kept nowhere.
  std::string page_token() const;

  const Module& module_;
  std::vector<std::string> own_args_;
  std::function<std::optional<UpdateOffer>()> offer_;
  platforms::StartAnswer answer_;
  Options options_;
  support::Event stop_;
  support::Event stop_or_prepared_;  // set by set_stop and by the end of the preparation
  std::mutex stopping_mutex_;  // the parts that set_stop tells, made while a signal may arrive
  std::shared_ptr<Bus> bus_ = std::make_shared<Bus>();
  std::unique_ptr<Listener> engine_;
  std::unique_ptr<EnginePages> pages_engine_;
  std::shared_ptr<live::LivePipeline> pipeline_;
  std::unique_ptr<EnginePhone> phone_engine_;
  std::unique_ptr<pairwave::Pairwave> link_;
  std::unique_ptr<PhoneLinkControl> phone_control_;
  std::unique_ptr<web::Lifeline> lifeline_;
  std::unique_ptr<web::PageServer> pages_;
  std::unique_ptr<support::http::Server> server_;
  // The page's routes: set by bind_web before start_web() starts the server, read only by its
  // connection threads after that.
  std::function<void(support::http::Exchange&)> routes_;
  std::string token_;  // the page server's access token, once this copy serves the page
};

}  // namespace vorlang
