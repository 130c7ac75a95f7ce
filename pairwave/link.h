// The phone link: the pairing code, the phone server (on all interfaces at the web port plus
// one), "phone.json" that remembers both, and the background network check whose findings the
// PC page shows.
//
//   LinkOptions options{data_dir, web_port + 1};
//   Pairwave link(engine, options);                    // starts the server when saved "on"
//   support::Json s = link.state();                    // for GET /phone
//   support::Json s2 = link.set({{"renew", true}});    // for POST /phone
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "pairwave/addresses.h"
#include "pairwave/background.h"
#include "pairwave/diagnosis.h"
#include "pairwave/network_tools.h"
#include "pairwave/phone_engine.h"
#include "pairwave/relay.h"
#include "support/clock.h"
#include "support/env.h"
#include "support/json.h"

#include "support/http/host_check.h"
#include "support/http/server.h"

namespace pairwave {

struct LinkOptions {
  std::filesystem::path data_dir;  // "phone.json" lives here
  int port = 0;                    // RIRAZOZADEZ_PHONE_PORT overrides it
  support::EnvReader env = support::process_env_reader();
  NetworkTools tools = system_network_tools();
  AddressSources sources = system_address_sources();
  std::shared_ptr<support::Clock> clock = support::system_clock();
  // The longest wait of a phone stream for its next event before it sends a keep-alive.
  std::chrono::milliseconds stream_wait{5000};
  // The pause between a started firewall fix and the check that shows whether it worked.
  std::chrono::milliseconds fix_recheck{4000};
  // Connections with a request from one address: a phone needs a few, and one device on the
  // network must not hold the server shut for the others. A phone's first request takes the
  // place of one that showed no code; connections still silent are bounded apart and never
  // cut a phone that sends its request within its grace (support/http/admission.h).
  std::size_t connections_per_address = 16;
  // How long a connection that has not shown the code may take for each request; silent ones
  // give way once their grace has passed, so strangers cannot hold the server shut.
  std::chrono::milliseconds untrusted_header_time{5000};
  // Fits the server's connection bounds to what the process can hold beside its other servers
  // and files (the program passes support::http::within_descriptors); none keeps them.
  std::function<support::http::Limits(const support::http::Limits&)> fit_limits;
};

class Pairwave {
 public:
  // Throws std::invalid_argument when RIRAZOZADEZ_PHONE_PORT or `options.port` is not a port number.
  Pairwave(PhoneEngine& engine, LinkOptions options);
  // Stops the server and waits for the link's own threads.
  ~Pairwave();
  Pairwave(const Pairwave&) = delete;
  Pairwave& operator=(const Pairwave&) = delete;

  void start();
  // Returns at once; the server shuts down on a background thread.
  void stop();
  // The program ends: the server delivers what its streams hold, then closes; returns when it
  // has. The saved state ("on") is left as it is, for the next start.
  void close_server();
  void check(bool force = false);
  void save();
  support::Json state();
  support::Json set(const support::Json& req);

  // For the phone server's handler.
  PhoneEngine& engine() { return engine_; }
  const LinkOptions& options() const { return options_; }
  std::string token() const;
  bool serving() const;
  void mark_stale();
  // The names a request's "Host" may carry: loopback, the bound address and this computer's
  // usable addresses as last listed (at start, and whenever the PC page shows the codes).
  support::http::HostRule host_rule() const;

  // For tests and the program's log: where the server listens.
  const std::string& host() const { return host_; }
  int port() const { return port_; }  // as asked; 0 for any free port
  // The bound port while serving (differs from port() only for port 0); 0 when off.
  int bound_port() const;
  std::string problem() const;
  bool checking() const { return checking_; }
  // When a request last came with an outdated code (0 before the first).
  double stale_time() const { return stale_; }

 private:
  void run_check();
  void end_phones();
  std::shared_ptr<support::http::Server> server() const;
  // The bound port while serving, else the port asked for: what the PC page and the codes show.
  int listening_port() const;
  void remember_addresses(const std::vector<Address>& found);

  PhoneEngine& engine_;
  LinkOptions options_;
  std::filesystem::path file_;
  std::string host_;
  int port_ = 0;

  std::mutex lock_;                // serialises start and stop
  mutable std::mutex state_lock_;  // guards the values below, each replaced whole
  std::shared_ptr<support::http::Server> srv_;
  std::string problem_;
  std::string token_;
  std::vector<std::string> addresses_;  // for the Host check
  Diagnosis found_;
  double checked_ = 0.0;
  std::atomic<bool> checking_{false};
  std::atomic<double> stale_{0.0};

  std::mutex closing_lock_;
  std::condition_variable closing_changed_;
  bool closing_ = false;
  Background threads_;
};

}  // namespace pairwave
