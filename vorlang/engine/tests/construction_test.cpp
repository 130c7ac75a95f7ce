// The engine object: construction, phase, label, notes, and the hand-over of its models.
#include <gtest/gtest.h>

#include "support/testing/log_capture.h"
#include "vorlang/engine/testing/engine_fakes.h"

namespace vorlang::testing {
namespace {

using support::Json;

// Before any attach, the engine reports phase "starting", has no model label or translator, takes
// speaker names from the settings in their given order, and leaves the live side's rebuild flag
// unset.
TEST(EngineConstruction, StartsWithCleanedSettingsSpeakersAndOutputsOnly) {
  EngineRig rig;
  auto engine = rig.make({{"speakers", Json::array({{{"name", "Me"}}, {{"name", "Caller"}, {"where", "phone"}}})},
                          {"outputs", Json::array()}});
  EXPECT_EQ(engine->state().phase(), "starting");
  EXPECT_EQ(engine->models().label(), "");
  EXPECT_EQ(engine->models().translator(), nullptr);
  EXPECT_EQ(engine->settings().names(), (std::vector<std::string>{"Me", "Caller"}));
  EXPECT_TRUE(engine->settings().outputs().empty());
  EXPECT_NE(engine->settings().speakers(), nullptr);
  EXPECT_FALSE(rig.live->rebuild.is_set());
  // After wait_idle, construction must have sent nothing on the bus, and the services must have
  // seen exactly one speakers list.
  engine->wait_idle();
  EXPECT_TRUE(rig.recorder.drain().empty());
  EXPECT_EQ(rig.seen->speakers.size(), 1u);
}

TEST(EngineConstruction, FailBeforeAttachShowsErrorPhaseWithTheProblem) {
  EngineRig rig;
  auto engine = rig.make();
  support::testing::LogCapture log;
  // A failure before attach sends exactly one status event carrying the problem, with empty label
  // and loading, logs it as a startup failure, and installs no recogniser.
  engine->fail("no translator and no cloud recogniser");
  auto events = rig.recorder.drain();
  ASSERT_EQ(events.size(), 1u);
  // The expected text fixes both the key order and the spacing of dump_json, so reordering the
  // status fields breaks this comparison.
  EXPECT_EQ(support::dump_json(events[0]),
            R"({"type": "status", "phase": "error", "problem": "no translator and no cloud recogniser", )"
            R"("paused": false, "mic": "", "label": "", "loading": "", "behind": 0, "lag": null})");
  EXPECT_TRUE(log.contains("startup failed: no translator and no cloud recogniser"));
  EXPECT_EQ(engine->models().model().ear, nullptr);
}

TEST(EngineConstruction, NoteEventIsTypeAndText) {
  EngineRig rig;
  auto engine = rig.make();
  engine->events().note("Couldn't load Whisper base: boom");
  auto events = rig.recorder.drain();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(support::dump_json(events[0]), R"({"type": "note", "text": "Couldn't load Whisper base: boom"})");
}

}  // namespace
}  // namespace vorlang::testing

namespace vorlang::testing {
namespace {

TEST(EngineConstruction, LocalTranslationFollowsTheRecognisersDevice) {
  struct Case {
    const char* name;
    bool ear;
    Device dev;
    bool local;
    std::vector<std::string> moves;
  };
  // Each case gives whether a recogniser is attached, its device, whether "local" is in the table,
  // and the device names the local translator must have been moved to; a card shows as "RTX 4090"
  // and the processor as "CPU".
  for (const Case& c : std::vector<Case>{{"cloud or processor", true, CPU, true, {"CPU"}},
                                         {"card", true, EngineRig::card("0000:01:00.0"), true, {"RTX 4090"}},
                                         {"no local translator", true, CPU, false, {}},
                                         {"no recogniser", false, CPU, true, {}}}) {
    EngineRig rig;
    auto engine = rig.make();
    const TranslatorTable table = c.local ? TranslatorTable{{"claude", rig.claude}, {"local", rig.local}}
                                          : TranslatorTable{{"claude", rig.claude}};
    // Hardware is null and the level is empty, so only the recogniser's device decides the move;
    // claude is never moved in any case.
    engine->attach(c.ear ? rig.ear("ear", c.dev) : nullptr, table, nullptr, "");
    engine->wait_idle();
    EXPECT_EQ(rig.local->devices(), c.moves) << c.name;
    EXPECT_TRUE(rig.claude->devices().empty()) << c.name;
  }
}

TEST(EngineConstruction, UpdateComponentCallbacks) {
  EngineRig rig;
  auto engine = rig.make({{"updates", "off"}});
  auto callbacks = engine->events().update_callbacks();
  // The callbacks read the settings in force at each call, so after "auto" is applied the same
  // object reports enabled.
  EXPECT_FALSE(callbacks.enabled());
  EXPECT_FALSE(callbacks.busy());
  engine->apply_settings({{"updates", "auto"}});
  EXPECT_TRUE(callbacks.enabled());
  engine->state().set_updates(std::make_shared<FakeUpdater>());
  // Once an updater is set, on_change sends one update event built from its phase and available
  // values.
  callbacks.on_change();
  auto events = rig.recorder.drain();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(support::dump_json(events[0]), R"({"type": "update", "update": {"phase": "idle", "available": ""}})");
}

}  // namespace
}  // namespace vorlang::testing
