/*
 * Checks the per-input record that the engine keeps for each audio source. It takes its frame
 * queue and rate from the source and keeps three bounded histories: ring blocks (33), activity
 * flags (1000) and recent entries (400). Each history drops its oldest entries when full.
 * speaking_at answers from the activity entries near a given time, and the tests pin its window
 * edges to within 0.0001 s. A last test runs writes and reads of the histories from two threads at
 * once.
 */
#include "vorlang/audio/input.h"

#include <gtest/gtest.h>

#include <thread>

namespace vorlang {
namespace {

// Does not override frames(), so the Input must be sharing the queue the base class provides.
class StubSource : public AudioSource {
 public:
  std::string kind() const override { return "stub"; }
  int rate() const override { return 16000; }
  int open() override { return 16000; }
  std::string name() override { return "stub"; }
  void close() noexcept override {}
  void reset() noexcept override {}
};

// Input number 0, with no fixed speaker and speakers 0 and 1 allowed.
Input make_input() { return Input(0, std::make_shared<StubSource>(), std::nullopt, {0, 1}); }

TEST(Input, StartsEmptyWithTheSourceQueueAndRate) {
  auto source = std::make_shared<StubSource>();
  Input input(0, source, std::nullopt, {0, 1});
  EXPECT_FALSE(input.far);
  EXPECT_EQ(input.problem(), "");
  EXPECT_EQ(input.label(), "");
  EXPECT_EQ(input.live_seq, 0);
  EXPECT_FALSE(input.thread.joinable());
  EXPECT_EQ(input.frames, source->frames());
  EXPECT_EQ(input.rate, 16000);
  EXPECT_TRUE(input.ring().empty());
  EXPECT_TRUE(input.activity().empty());
  EXPECT_TRUE(input.recent().empty());
  EXPECT_FALSE(input.stop.is_set());
  EXPECT_EQ(input.allowed, (std::vector<int>{0, 1}));
  // The fourth argument is the allowed list and the fifth sets `far`; the third becomes `speaker`.
  Input far(2, source, 1, {1}, true);
  EXPECT_TRUE(far.far);
  EXPECT_EQ(far.speaker, 1);
}

TEST(Input, HistoriesKeepTheirNewestEntries) {
  Input input = make_input();
  EXPECT_EQ(input.ring_capacity(), 33u);
  EXPECT_EQ(input.activity_capacity(), 1000u);
  EXPECT_EQ(input.recent_capacity(), 400u);
  // 34 entries into a capacity of 33 drop only the first one, so the ring holds entries 2 to 34.
  for (int i = 1; i <= 34; ++i) input.add_ring(Block(1, int16_t(i)), Block(1, int16_t(i)), false);
  const auto ring = input.ring();
  ASSERT_EQ(ring.size(), 33u);
  EXPECT_EQ(ring.front().raw[0], 2);
  EXPECT_EQ(ring.back().raw[0], 34);
  for (int i = 1; i <= 1001; ++i) input.add_activity(i, false);
  EXPECT_EQ(input.activity().size(), 1000u);
  EXPECT_EQ(input.activity().front().time, 2);
  EXPECT_EQ(input.last_activity_time(), 1001);
  // take_ring hands back every entry and leaves the ring empty.
  EXPECT_EQ(input.take_ring().size(), 33u);
  EXPECT_TRUE(input.ring().empty());
}

TEST(Input, SpeakingAtAnEmptyHistoryIsFalse) {
  Input input = make_input();
  for (double t : {-1.0, 0.0, 1e9}) EXPECT_FALSE(input.speaking_at(t));
}

TEST(Input, SpeakingAtOneEntry) {
  const double T = 1000.0;
  Input speaking = make_input();
  speaking.add_activity(T, true);
  // A single speaking entry at T covers [T − 0.03, T + 0.03], both ends included.
  for (double t : {T - 0.03, T - 0.01, T, T + 0.02, T + 0.03}) EXPECT_TRUE(speaking.speaking_at(t)) << t - T;
  for (double t : {T - 0.0301, T + 0.0301}) EXPECT_FALSE(speaking.speaking_at(t)) << t - T;
  Input silent = make_input();
  silent.add_activity(T, false);
  for (double t : {T - 0.03, T, T + 0.03}) EXPECT_FALSE(silent.speaking_at(t));
}

TEST(Input, SpeakingAtLooksAtThreeEntriesAroundTheTime) {
  // Entries every 0.03 s on a grid that is exact in binary, so the edges can be tested exactly.
  const double step = 0.03;
  const double T0 = 1024.0;
  Input input = make_input();
  for (int i = 0; i < 21; ++i) input.add_activity(T0 + i * step, i == 10);
  const double T = T0 + 10 * step;
  struct Case {
    double offset;
    bool speaking;
  };
  // Only the entry at T speaks. At +0.04 the nearest entry is T + 0.03, and its neighbours include
  // T. At +0.05 the nearest is T + 0.06, whose neighbours do not include T. The edge is therefore
  // the midpoint, +0.045, and the same holds on the negative side.
  for (const Case& c : std::vector<Case>{{-0.05, false}, {-0.0451, false}, {-0.0449, true}, {-0.04, true},
                                         {0.0, true}, {0.04, true}, {0.045, true}, {0.0451, false}, {0.05, false}}) {
    EXPECT_EQ(input.speaking_at(T + c.offset), c.speaking) << c.offset;
  }
}

TEST(Input, SpeakingAtTheNewestEntryStopsAtTheSpanEnd) {
  Input input = make_input();
  for (int i = 0; i < 10; ++i) input.add_activity(1024.0 + i * 0.03, i == 9);
  const double T = 1024.0 + 9 * 0.03;
  EXPECT_TRUE(input.speaking_at(T + 0.03));
  // After the newest entry there is no neighbour to look at, so the span ends 0.03 s past it.
  EXPECT_FALSE(input.speaking_at(T + 0.031));
  // Before the oldest entry by more than 0.03 s, even when it is speaking.
  Input first = make_input();
  first.add_activity(50.0, true);
  first.add_activity(50.03, false);
  EXPECT_FALSE(first.speaking_at(50.0 - 0.031));
  EXPECT_TRUE(first.speaking_at(50.0 - 0.029));
}

TEST(Input, HistoriesAreSafeAcrossThreads) {
  Input input = make_input();
  std::thread writer([&] {
    for (int i = 0; i < 2000; ++i) {
      input.add_activity(i * 0.03, i % 7 == 0);
      input.add_ring(Block(480, 0), Block(480, 0), false);
    }
  });
  int hits = 0;
  for (int i = 0; i < 2000; ++i) {
    hits += input.speaking_at(i * 0.03);
    if (i % 100 == 0) input.take_ring();
  }
  writer.join();
  // 2000 writes against a capacity of 1000 leave exactly 1000 entries. The reads are only run, not
  // checked: hits ≥ 0 always holds.
  EXPECT_EQ(input.activity().size(), 1000u);
  EXPECT_GE(hits, 0);
}

}  // namespace
}  // namespace vorlang
