// Settings posts, level switches, events and parked-line retries from several threads at once:
// the engine stays consistent (and clean under ThreadSanitizer).
#include <gtest/gtest.h>

#include <thread>

#include "vorlang/engine/testing/engine_fakes.h"

namespace vorlang::testing {
namespace {

using support::Json;

TEST(EngineConcurrency, PostsSwitchesAndSnapshotsTogether) {
  EngineRig rig;
  rig.builds->release_all_automatically();
  rig.local->always_ready = true;
  auto engine = rig.make();
  engine->attach(rig.ear("Parakeet v3 (CPU)"), {{"local", rig.local}, {"claude", rig.claude}}, rig.hw(CPU),
                 "parakeet");
  std::atomic<bool> done{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 40; ++i) {
        Json s = {{"languages", i % 2 ? Json{"en", "es"} : Json{"en", "fr"}},
                  {"screen", "en"},
                  {"translator", t ? "claude" : "local"},
                  {"outputs", Json::array({{{"device", "D"}, {"lang", i % 3 ? "es" : "fr"}, {"audible", true}}})}};
        engine->apply_settings(s);
      }
    });
  }
  threads.emplace_back([&] {
    for (int i = 0; i < 40; ++i) engine->models().set_level(i % 2 ? "base" : "tiny");
  });
  threads.emplace_back([&] {
    while (!done) {
      engine->events().settings_event();
      engine->events().send_status();
      engine->events().context();
      engine->models().label();
      engine->events().call_event();
    }
  });
  for (int i = 0; i < 3; ++i) threads[i].join();
  engine->wait_idle();
  done = true;
  threads[3].join();

  // The last settings in force is a complete object, and outputs match it.
  const SettingsPtr s = engine->settings().current();
  EXPECT_EQ(s->size(), 11u);
  EXPECT_EQ(engine->settings().outputs().size(), 1u);
  EXPECT_TRUE(engine->models().pending().loading.empty());
  EXPECT_EQ(s->value("effort", ""), engine->models().model().level);
  int open_outputs = 0;
  for (const auto& out : rig.seen->outputs) open_outputs += out->closed ? 0 : 1;
  EXPECT_EQ(open_outputs, 1);  // every replaced output was closed
}

}  // namespace
}  // namespace vorlang::testing
