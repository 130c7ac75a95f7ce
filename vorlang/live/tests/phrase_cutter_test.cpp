#include "vorlang/live/phrase_cutter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "vorlang/live/work_item.h"

namespace vorlang::live {
namespace {

PhraseBlock blk(bool speaking, double at = 0.0) {
  auto f = std::make_shared<const Samples>(480, speaking ? 3000 : 0);
  return {f, f, speaking, at};
}

// Feeds a pattern ('s' speaking, '.' quiet) and reports the step of every block as one letter:
// o opened, g grown, p partial, e ended, - none.
std::string run(PhraseCutter& cutter, const std::string& pattern, bool partials = true) {
  std::string out;
  for (char c : pattern) {
    const CutStep step = cutter.add(blk(c == 's'), [&] { return partials; });
    out += "-ogpe"[static_cast<int>(step)];
    if (step == CutStep::ended) return out;
  }
  return out;
}

std::string repeat(char c, int n) { return std::string(static_cast<std::size_t>(n), c); }

struct Timing {
  const char* name;
  std::string pattern;
  int ended_at;        // block index of the end (-1: still under way)
  bool enough_speech;  // when ended
  bool cut;            // when ended
  std::size_t kept;    // blocks of the final work item made of it: 8 after the last speech at most
};

TEST(PhraseCutter, EndsAndKeepsByBlockCounts) {
  const Timing cases[] = {
      {"18 quiet blocks do not end", "s" + repeat('s', 11) + repeat('.', 18), -1, false, false, 0},
      {"the 19th quiet block ends", repeat('s', 12) + repeat('.', 19), 30, true, false, 20},
      {"11 speaking blocks are too few", repeat('s', 11) + repeat('.', 19), 29, false, false, 0},
      {"12 speaking blocks are enough", repeat('s', 12) + repeat('.', 19), 30, true, false, 20},
      {"200 blocks of speech end cut", repeat('s', 200), 199, true, true, 200},
      {"19th quiet block at 200 is not cut", repeat('s', 181) + repeat('.', 19), 199, true, false, 189},
      {"5 quiet blocks at 200: cut, all kept", repeat('s', 195) + repeat('.', 5), 199, true, true, 200},
  };
  for (const Timing& c : cases) {
    SCOPED_TRACE(c.name);
    PhraseCutter cutter(LiveConfig{});
    const std::string steps = run(cutter, c.pattern, false);
    if (c.ended_at < 0) {
      EXPECT_EQ(steps.find('e'), std::string::npos);
      EXPECT_TRUE(cutter.under_way());
      continue;
    }
    ASSERT_EQ(static_cast<int>(steps.size()) - 1, c.ended_at);
    EXPECT_EQ(steps.back(), 'e');
    EXPECT_EQ(cutter.enough_speech(), c.enough_speech);
    EXPECT_EQ(cutter.cut(), c.cut);
    if (!c.enough_speech) continue;  // dropped: no work item
    // What the audio loop hands the worker (a 16 kHz input: no high-frequency share).
    const WorkItem item = make_work_item(WorkKind::final, nullptr, 7, cutter.phrase(), false, 2.0, cutter.dur(),
                                         nullptr, cutter.cut(), 1234.0, LiveConfig{});
    EXPECT_EQ(item.a16.size(), c.kept * 480);
    EXPECT_DOUBLE_EQ(item.t1 - item.t0, (c.ended_at + 1) * 0.03);  // the whole phrase, trim or not
    EXPECT_EQ(item.cut, c.cut);
    EXPECT_EQ(item.seq, 7);
    EXPECT_FALSE(item.hf);
  }
}

TEST(PhraseCutter, OpensWithItsPrerollOfAtMostTenBlocks) {
  PhraseCutter cutter(LiveConfig{});
  EXPECT_EQ(run(cutter, repeat('.', 15) + "s"), repeat('-', 15) + "o");
  ASSERT_EQ(cutter.phrase().size(), 10u);
  EXPECT_TRUE(cutter.phrase().back().speaking);
  PhraseCutter fresh(LiveConfig{});
  EXPECT_EQ(run(fresh, "..s"), "--o");
  EXPECT_EQ(fresh.phrase().size(), 3u);
}

TEST(PhraseCutter, PartialsAtTwentyFourBlocksThenEveryPointEight) {
  PhraseCutter cutter(LiveConfig{});
  const std::string steps = run(cutter, repeat('s', 80));
  // Opened at 1 block, first partial at 24 blocks (0.72 s), then at 0.72 + 0.8 = 1.52 s (51).
  EXPECT_EQ(steps.find('p'), 23u);
  EXPECT_EQ(steps.find('p', 24), 50u);
}

TEST(PhraseCutter, APartialRefusedWaitsForTheNextBlockThatMay) {
  PhraseCutter cutter(LiveConfig{});
  bool may = false;
  std::string steps;
  for (int i = 0; i < 60; ++i) {
    may = i >= 29;  // the queue empties at block 30
    steps += "-ogpe"[static_cast<int>(cutter.add(blk(true), [&] { return may; }))];
  }
  EXPECT_EQ(steps.find('p'), 29u);
  // Next one 0.8 s after that block's length (30 blocks = 0.9 s): at 1.7 s, block 57.
  EXPECT_EQ(steps.find('p', 30), 56u);
}

TEST(PhraseCutter, SeedKeepsNineRingBlocksAndFinishEmptiesThePreroll) {
  PhraseCutter cutter(LiveConfig{});
  Phrase ring;
  for (int i = 0; i < 33; ++i) ring.push_back(blk(false, i));
  cutter.seed_preroll(ring);
  EXPECT_EQ(cutter.preroll_size(), 9u);
  run(cutter, "s");
  EXPECT_EQ(cutter.phrase().size(), 10u);
  EXPECT_EQ(cutter.phrase().front().at, 24.0);
  cutter.finish();
  EXPECT_EQ(cutter.preroll_size(), 0u);
  EXPECT_FALSE(cutter.under_way());
}

TEST(SpeechGate, ThresholdIsTheLargerOfFloorTimesFactorAnd250) {
  struct Case {
    const char* name;
    std::vector<double> before;  // rms of earlier blocks
    double rms;
    bool speaking;
  };
  const Case cases[] = {
      {"250 never speaks", {}, 250.0, false},
      {"starting floor 200 needs above 560", {}, 560.0, false},
      {"just above 560 speaks", {}, 560.5, true},
      {"a quiet background lowers the floor to 250", std::vector<double>(300, 0.0), 251.0, true},
      {"loud blocks do not raise the floor", std::vector<double>(300, 9000.0), 600.0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SpeechGate gate(LiveConfig{});
    for (double r : c.before) gate.decide(r);
    EXPECT_EQ(gate.decide(c.rms), c.speaking);
  }
}

TEST(BlockRms, MatchesTheSquareRootOfTheMeanSquare) {
  const Samples s = {3, -4, 3, -4};
  EXPECT_EQ(block_rms(s), static_cast<double>(std::sqrt(12.5f)));
  EXPECT_EQ(block_rms(Samples{}), 0.0);
}

}  // namespace
}  // namespace vorlang::live
