// A phone link on loopback for tests: a fake engine, a settable clock, fake address sources and
// network tools, and "phone.json" in a fresh folder.
//
//   LinkFixture f;
//   auto link = f.make();                 // RIRAZOZADEZ_PHONE_HOST=127.0.0.1, port 0
//   LoopbackClient client(link->bound_port());
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "pairwave/link.h"
#include "pairwave/testing/fake_engine.h"
#include "support/testing/fake_env.h"
#include "support/testing/temp_dir.h"

namespace pairwave::testing {

class SetClock : public support::Clock {
 public:
  double now() override { return now_; }
  void sleep(double) override {}
  void set(double t) { now_ = t; }

 private:
  std::atomic<double> now_{5000.0};
};

struct LinkFixture {
  FakeEngine engine;
  support::testing::TempDir dir;
  std::shared_ptr<SetClock> clock = std::make_shared<SetClock>();
  std::map<std::string, std::string> env{{"RIRAZOZADEZ_PHONE_HOST", "127.0.0.1"}, {"RIRAZOZADEZ_PHONE_PORT", "0"}};
  std::mutex addresses_lock;
  std::vector<std::string> host_addresses{"192.168.1.20"};  // guarded by addresses_lock once a link runs
  std::atomic<int> probes{0};

  LinkOptions options() {
    LinkOptions o;
    o.data_dir = dir.path();
    o.port = 8766;
    o.env = support::testing::env_of(env);
    o.clock = clock;
    o.sources = {[] { return std::nullopt; },
                 [this] {
                   std::lock_guard guard(addresses_lock);
                   return host_addresses;
                 }};
    o.tools.platform = platforms::Platform::other;
    o.tools.executable = [] { return std::string("/opt/sprevo/sprevo"); };
    o.tools.source_for = [this](const std::string&) {
      ++probes;
      return std::string();
    };
    o.tools.run_elevated = [](const std::string&, const std::string&) -> std::intptr_t { return 0; };
    o.stream_wait = std::chrono::milliseconds(200);
    o.fix_recheck = std::chrono::milliseconds(50);
    return o;
  }
  void set_host_addresses(std::vector<std::string> ips) {
    std::lock_guard guard(addresses_lock);
    host_addresses = std::move(ips);
  }
  std::unique_ptr<Pairwave> make() { return std::make_unique<Pairwave>(engine, options()); }
  std::unique_ptr<Pairwave> make(LinkOptions o) { return std::make_unique<Pairwave>(engine, std::move(o)); }
};

}  // namespace pairwave::testing
