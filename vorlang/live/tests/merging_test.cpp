/*
 * Tests the rules that decide whether a new phrase joins the previous line: the continuation
 * check, the speaker left hanging across inputs, the 15 s limit on a join, and how the two
 * phrases' audio is put together. Each table case carries a name that SCOPED_TRACE reports when it
 * fails.
 */
#include "vorlang/live/merging.h"

#include <gtest/gtest.h>

namespace vorlang::live {
namespace {

// Defaults give a line that is not cut, heard on input 0 and said by speaker 3.
LineData line(std::string text, double t, double end, bool cut = false, int mic = 0, int speaker = 3) {
  LineData d;
  d.text = std::move(text);
  d.t = t;
  d.end = end;
  d.cut = cut;
  d.mic = mic;
  d.speaker = speaker;
  return d;
}

TEST(Merging, ContinuationTable) {
  struct Case {
    const char* name;
    std::optional<LineData> prev;
    int input;
    double t0;
    bool continues;
  };
  // The previous line ends at 3.0, so 5.0 is exactly 2.0 s later and continues, while 5.01 does
  // not. A full stop ends the line unless it was cut at the length limit, and a line from input 1
  // never continues on input 0.
  const Case cases[] = {
      {"no line yet", std::nullopt, 0, 5.0, false},
      {"unfinished, 2.0 s later", line("and then", 0.0, 3.0), 0, 5.0, true},
      {"unfinished, later than 2.0 s", line("and then", 0.0, 3.0), 0, 5.01, false},
      {"sentence ended", line("Fine.", 0.0, 3.0), 0, 4.0, false},
      {"cut at the length limit, even with a full stop", line("Fine.", 0.0, 3.0, true), 0, 4.0, true},
      {"same speaker on another input", line("and then", 0.0, 3.0, false, 1), 0, 4.0, false},
  };
  const LiveConfig cfg;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(continues_line(c.prev, c.input, c.t0, cfg), c.continues);
  }
}

TEST(Merging, HangingSpeakerComesFromAnyInput) {
  struct Case {
    const char* name;
    std::optional<LineData> last;
    int input;
    double t0;
    double start_wall;
    std::optional<int> hang;
  };
  // Sets heard_at so that lines from another input are measured by wall clock. Here start_wall 501
  // minus heard_at 500 gives 1 s, which hangs, and 503 gives 3 s, which does not. Without
  // heard_at, the recording times apply instead: t0 4.0 minus end 3.0 gives 1 s.
  auto heard = [](LineData d, double at) {
    d.heard_at = at;
    return d;
  };
  const Case cases[] = {
      {"unfinished, same input, 1.5 s", line("and", 0, 3, false, 0, 4), 0, 4.5, 0.0, 4},
      {"finished sentence", line("Done.", 0, 3), 0, 4.5, 0.0, std::nullopt},
      {"more than 2 s", line("and", 0, 3), 0, 5.5, 0.0, std::nullopt},
      {"no line", std::nullopt, 0, 1.0, 0.0, std::nullopt},
      {"another input: wall clock, 1 s", heard(line("and", 0, 3, false, 2, 4), 500.0), 0, 90.0, 501.0, 4},
      {"another input: wall clock, 3 s", heard(line("and", 0, 3, false, 2, 4), 500.0), 0, 4.0, 503.0, std::nullopt},
      {"another input, wall unknown: recording", line("and", 0, 3, false, 2, 4), 0, 4.0, 0.0, 4},
  };
  const LiveConfig cfg;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(hanging_speaker(c.last, c.input, c.t0, c.start_wall, cfg), c.hang);
  }
}

TEST(Merging, JoinSpansAtMostFifteenSeconds) {
  const LiveConfig cfg;
  // 25.0 - 10.0 = 15.0 s is still allowed, while 15.03 s is over.
  EXPECT_TRUE(join_fits(10.0, 25.0, cfg));
  EXPECT_FALSE(join_fits(10.0, 25.03, cfg));
}

TEST(Merging, JoinedAudioPutsPointFifteenSecondsOfSilenceBetween) {
  const std::vector<float> old = {1, -2, 3};
  const Samples next = {7, 8};
  const Samples both = joined_audio(old, next);
  // Indexes 0-2 hold the old samples, 3-2402 hold 2400 zeros, and the new samples start at 2403.
  ASSERT_EQ(both.size(), 3u + 2400u + 2u);
  EXPECT_EQ(both[0], 1);
  EXPECT_EQ(both[1], -2);
  EXPECT_EQ(both[3], 0);
  EXPECT_EQ(both[2402], 0);
  EXPECT_EQ(both[2403], 7);
  EXPECT_EQ(*line_audio(next), (std::vector<float>{7, 8}));
}

}  // namespace
}  // namespace vorlang::live
