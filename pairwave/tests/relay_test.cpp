/*
 * Tests the phone relay. view either drops an engine event, trims it into the phone's form, or
 * passes it through unchanged. snapshot builds the event list a phone first receives from a
 * FakeEngine, and clock_text formats elapsed seconds.
 */
#include "pairwave/relay.h"

#include <gtest/gtest.h>

#include "pairwave/testing/fake_engine.h"

namespace pairwave {
namespace {

using support::Json;

TEST(PhoneRelay, ViewOfEachEventType) {
  struct Case {
    Json event;
    Json expected;  // null: not for phones
  };
  // A status's problem string turns into a boolean that is true when it is non-empty, and mic and
  // label are dropped. A missing phase or paused becomes null. A call loses its folder. Levels,
  // notes, updates, settings and untyped events are not sent.
  const Case cases[] = {
      {{{"type", "status"}, {"phase", "ready"}, {"paused", false}, {"problem", ""}, {"mic", "x"}, {"label", "L"}},
       {{"type", "status"}, {"phase", "ready"}, {"paused", false}, {"problem", true}}},
      {{{"type", "status"}, {"phase", "ready"}, {"paused", true}, {"problem", ""}, {"mic", ""}},
       {{"type", "status"}, {"phase", "ready"}, {"paused", true}, {"problem", false}}},
      {{{"type", "status"}, {"problem", "no model"}},
       {{"type", "status"}, {"phase", nullptr}, {"paused", nullptr}, {"problem", true}}},
      {{{"type", "call"}, {"active", true}, {"name", "c1"}, {"started", 5}, {"folder", "/x"}},
       {{"type", "call"}, {"active", true}, {"name", "c1"}, {"started", 5}}},
      {{{"type", "level"}, {"mic", 0}, {"v", 0.5}}, nullptr},
      {{{"type", "note"}, {"text", "x"}}, nullptr},
      {{{"type", "update"}}, nullptr},
      {{{"seq", 3}}, nullptr},
      {{{"type", "settings"}}, nullptr},
  };
  for (const auto& c : cases) {
    const Event got = view(std::make_shared<const Json>(c.event));
    if (c.expected.is_null()) {
      EXPECT_EQ(got, nullptr) << c.event;
    } else {
      ASSERT_NE(got, nullptr) << c.event;
      // Comparing dumped text also checks key order and value types, not just equality.
      EXPECT_EQ(support::dump_json(*got), support::dump_json(c.expected));
    }
  }
}

TEST(PhoneRelay, LiveEventsPassAsTheSameObject) {
  for (const char* type : {"pending", "partial", "line", "drop", "error"}) {
    const Event ev = std::make_shared<const Json>(Json{{"type", type}, {"seq", 4}});
    // EXPECT_EQ on shared pointers compares addresses, so this proves no copy is made.
    EXPECT_EQ(view(ev), ev) << type;
  }
}

TEST(PhoneRelay, SnapshotHoldsNamesStatusCallThenLinesBySequence) {
  testing::FakeEngine engine;
  engine.set_names({"Ana", "Ben"});
  // With no lines and no call set, the snapshot still holds names, status and call.
  EXPECT_EQ(snapshot(engine).size(), 3u);
  EXPECT_EQ(support::dump_json(*names_event(engine)), R"({"type": "names", "names": ["Ana", "Ben"], "screen": "en"})");
  engine.set_screen("es");
  // Lines are added as 12, 10, 11 and must come back as 10, 11, 12.
  for (std::int64_t seq : {12, 10, 11})
    engine.add_line(testing::line_row(seq, "t" + std::to_string(seq), seq == 10 ? 3725.9 : 360000.0));
  engine.set_call({{"type", "call"}, {"active", true}, {"name", "c1"}, {"started", 7}});
  const auto events = snapshot(engine);
  ASSERT_EQ(events.size(), 6u);
  EXPECT_EQ((*events[0])["screen"], "es");
  EXPECT_EQ((*events[1])["type"], "status");
  EXPECT_EQ(support::dump_json(*events[2]), R"({"type": "call", "active": true, "name": "c1", "started": 7})");
  EXPECT_EQ(support::dump_json(*events[3]),
            R"({"type": "line", "seq": 10, "speaker": 0, "lang": "", "text": "t10", "t": "01:02:05", )"
            R"("translation": "", "target": "", "terms": [], "error": ""})");
  EXPECT_EQ((*events[4])["seq"], 11);
  EXPECT_EQ((*events[5])["seq"], 12);
  // Hours neither wrap at 24 nor stop at two digits: 360000 s is 100:00:00.
  EXPECT_EQ((*events[5])["t"], "100:00:00");
}

TEST(PhoneRelay, SnapshotBetweenCallsHoldsNoLines) {
  // With no active call, the stored lines are left out and the third event is an inactive call.
  testing::FakeEngine engine;  // the ended call's lines are still in the engine's table
  engine.add_line(testing::line_row(4, "from the ended call"));
  const auto events = snapshot(engine);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ((*events[2])["type"], "call");
  EXPECT_EQ((*events[2])["active"], false);
}

TEST(PhoneRelay, ClockText) {
  // Fractions are dropped, not rounded: 3725.9 gives 01:02:05. A negative time clamps to zero.
  EXPECT_EQ(clock_text(90.5), "00:01:30");
  EXPECT_EQ(clock_text(3725.9), "01:02:05");
  EXPECT_EQ(clock_text(360000), "100:00:00");
  EXPECT_EQ(clock_text(-3), "00:00:00");
}

}  // namespace
}  // namespace pairwave
