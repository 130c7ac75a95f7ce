// The own-speech filter's stream rules on exact positions: holding and release, the two
// searches, retirement, the residue test, muting after a gap, rounding.
#include "vorlang/output/own_speech.h"

#include <gtest/gtest.h>

#include "support/testing/log_capture.h"
#include "vorlang/audio/dsp/pynum.h"
#include "vorlang/output/tests/test_speech.h"

namespace vorlang {
namespace {

constexpr double T0 = 1000.0;
constexpr int64_t BLOCK = 1440;

// A capture fed block by block from a prepared stream, on a clock of exact block times.
class Capture {
 public:
  explicit Capture(Rendered& rendered, bool hears = true)
      : own(rendered, [hears](const std::string&) { return hears; }) {}

  // Feeds blocks until the stream has `until` samples; returns the blocks released.
  std::vector<TimedBlock> feed_until(const std::vector<float>& stream, int64_t until) {
    std::vector<TimedBlock> released;
    while (fed < until) {
      std::vector<float> block(BLOCK, 0.0f);
      for (int64_t k = 0; k < BLOCK; ++k) {
        if (fed + k < int64_t(stream.size())) block[std::size_t(k)] = stream[std::size_t(fed + k)];
      }
      for (TimedBlock& b : own.process(block, T0 + double(fed) / 48000)) {
        EXPECT_NEAR(b.time, T0 + double(out) / 48000, 1e-9);  // in order, each with its own time
        out += int64_t(b.block.size());
        all.insert(all.end(), b.block.begin(), b.block.end());
        released.push_back(std::move(b));
      }
      fed += BLOCK;
    }
    return released;
  }

  OwnSpeech own;
  int64_t fed = 0;
  int64_t out = 0;
  std::vector<int16_t> all;  // everything released
};

double rms(const std::vector<int16_t>& x, int64_t from, int64_t to) {
  double sum = 0.0;
  for (int64_t p = from; p < to; ++p) sum += double(x[std::size_t(p)]) * x[std::size_t(p)];
  return std::sqrt(sum / double(to - from));
}

// A broadband clip in -1 ... 1.
std::vector<float> noise_clip(std::size_t n, unsigned seed) { return testing::noise(n, 0.1, seed); }

void insert(std::vector<float>& stream, const std::vector<float>& x, int64_t at, double gain) {
  if (stream.size() < std::size_t(at) + x.size()) stream.resize(std::size_t(at) + x.size(), 0.0f);
  for (std::size_t k = 0; k < x.size(); ++k) stream[std::size_t(at) + k] += float(x[k] * 32767.0 * gain);
}

// A ring whose every clip a capture hears, with the log captured.
class HeardRing : public ::testing::Test {
 protected:
  HeardRing() { rendered.add_taker(this, [](const std::string&) { return true; }); }

  support::testing::LogCapture log{support::log::Level::Info};
  Rendered rendered;
};

TEST(OwnSpeech, WithoutClipsEveryBlockComesBackAtOnceRounded) {
  Rendered rendered;
  OwnSpeech own(rendered, [](const std::string&) { return true; });
  const std::vector<std::pair<float, int16_t>> rounding = {
      {0.5f, 0}, {1.5f, 2}, {2.5f, 2}, {-2.5f, -2}, {40000.0f, 32767}, {-40000.0f, -32768}, {-0.4f, 0}};
  std::vector<float> block(1440, 7.0f);
  for (std::size_t i = 0; i < rounding.size(); ++i) block[i] = rounding[i].first;
  const auto out = own.process(block, 12.5);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].time, 12.5);
  for (std::size_t i = 0; i < rounding.size(); ++i) EXPECT_EQ(out[0].block[i], rounding[i].second) << i;
  EXPECT_EQ(out[0].block[1439], 7);
}

TEST(OwnSpeech, ClipsOnUnheardDevicesOrFromBeforeDelayNothing) {
  Rendered rendered;
  int owner = 0;
  rendered.add_taker(&owner, [](const std::string&) { return true; });
  const auto clip = noise_clip(9600, 1);
  rendered.add("Speakers", clip, 48000, T0 + 0.1);  // before the filter existed
  Capture deaf(rendered, false);
  Capture late(rendered, true);
  rendered.add("Speakers", clip, 48000, T0 + 0.5);  // heard only by `late`
  std::vector<float> stream;
  insert(stream, clip, 24000 + 4800, 0.6);
  EXPECT_EQ(deaf.feed_until(stream, 30 * BLOCK).size(), 30u);
  EXPECT_TRUE(deaf.own.clips().empty());
  // The heard clip holds blocks back from 2400 samples before its predicted start.
  const auto held = late.feed_until(stream, 30 * BLOCK);
  ASSERT_EQ(late.own.clips().size(), 1u);
  EXPECT_LE(late.out, late.own.clips()[0].est - 2400);
  EXPECT_LT(held.size(), 30u);
}

struct Found {
  std::vector<float> stream;
  std::vector<float> clip1 = noise_clip(24000, 2);
  std::vector<float> clip2 = noise_clip(48000 * 3, 3);  // still playing when the narrow search runs
  int64_t delay = 6000;  // 125 ms
};

TEST_F(HeardRing, FirstClipWaitsForTheFinalSearchTheNextIsFoundNarrowly) {
  Found f;
  Capture cap(rendered);
  cap.feed_until(f.stream, 10 * BLOCK);
  rendered.add("Speakers", f.clip1, 48000, T0 + 0.5);
  cap.feed_until(f.stream, 11 * BLOCK);
  ASSERT_EQ(cap.own.clips().size(), 1u);
  const OwnClip first = cap.own.clips()[0];
  EXPECT_EQ(first.est, first.t);
  insert(f.stream, f.clip1, first.t + f.delay, 0.6);
  insert(f.stream, testing::noise(400000, 20.0 / 32767, 9), 0, 1.0);  // a quiet floor

  // Held while unresolved: nothing that ends after est - 2400 leaves.
  const int64_t final_at = first.est + 48000 + 19200;
  cap.feed_until(f.stream, (final_at / BLOCK) * BLOCK);
  EXPECT_LE(cap.out, first.est - 2400);
  EXPECT_EQ(cap.own.clips()[0].mode, ClipMode::unresolved);
  cap.feed_until(f.stream, (final_at / BLOCK + 1) * BLOCK);
  const OwnClip& found = cap.own.clips()[0];
  ASSERT_EQ(found.mode, ClipMode::subtract);
  EXPECT_EQ(*found.at, first.t + f.delay);
  EXPECT_EQ(*cap.own.lag(), f.delay);
  EXPECT_NEAR(found.gain, 0.6, 0.01);
  EXPECT_EQ(cap.out, cap.fed);  // nothing held any more
  EXPECT_TRUE(log.contains("computer audio: a spoken translation found 125 ms after it was played"));

  // The second clip: searched narrowly as soon as t + lag + 7200 + L is captured.
  const int64_t t2_wall_at = cap.fed + 48000;
  rendered.add("Speakers", f.clip2, 48000, T0 + double(t2_wall_at) / 48000);
  cap.feed_until(f.stream, cap.fed + BLOCK);
  ASSERT_EQ(cap.own.clips().size(), 1u);
  const OwnClip second = cap.own.clips().back();
  insert(f.stream, f.clip2, second.t + f.delay, 0.6);
  const int64_t narrow_at = second.t + f.delay + 7200 + 19200;
  cap.feed_until(f.stream, (narrow_at / BLOCK) * BLOCK);
  ASSERT_EQ(cap.own.clips().size(), 1u);
  EXPECT_EQ(cap.own.clips().back().mode, ClipMode::unresolved);
  cap.feed_until(f.stream, (narrow_at / BLOCK + 1) * BLOCK);
  ASSERT_EQ(cap.own.clips().size(), 1u);
  EXPECT_EQ(cap.own.clips().back().mode, ClipMode::subtract);
  EXPECT_TRUE(cap.own.clips().back().near);
  EXPECT_EQ(cap.out, cap.fed);

  // Both echoes are gone from what was released; found clips retire once passed.
  cap.feed_until(f.stream, int64_t(f.stream.size()) + 10 * BLOCK);
  EXPECT_TRUE(cap.own.clips().empty());
  const int64_t at1 = first.t + f.delay;
  const int64_t at2 = second.t + f.delay;
  EXPECT_GT(rms(std::vector<int16_t>(f.stream.begin(), f.stream.end()), at1, at1 + 24000), 1900);  // the echo
  EXPECT_LT(rms(cap.all, at1, at1 + 24000), 5.0);
  EXPECT_LT(rms(cap.all, at2, at2 + 48000 * 3), 5.0);
}

TEST_F(HeardRing, AClipThatNeverComesBackIsGivenUpAndTheAudioPassesUnchanged) {
  Capture cap(rendered);
  const auto far = testing::noise(48000 * 4, 2000, 4);  // someone else, loud
  rendered.add("Speakers", noise_clip(24000, 5), 48000, T0);
  std::vector<TimedBlock> out = cap.feed_until(far, 48000 * 3);
  EXPECT_EQ(cap.own.clips().size(), 0u);  // absent, then retired
  EXPECT_TRUE(log.contains("computer audio: a spoken translation isn't in it"));
  for (std::size_t b = 0; b < out.size(); ++b) {
    for (std::size_t k = 0; k < 1440; ++k) ASSERT_EQ(out[b].block[k], round_clip_int16(far[b * 1440 + k]));
  }
}

TEST_F(HeardRing, AQuietClipIsGivenUpSilently) {
  Capture cap(rendered);
  rendered.add("Speakers", std::vector<float>(24000, 0.0009f), 48000, T0);  // RMS 29.5 < 31.6
  cap.feed_until(testing::noise(48000 * 3, 500, 6), 48000 * 3);
  EXPECT_EQ(cap.out, cap.fed);
  EXPECT_FALSE(log.contains("computer audio: a spoken translation"));
}

TEST_F(HeardRing, AfterAGapTheRestOfAFoundClipIsMuted) {
  Capture cap(rendered);
  const auto clip = noise_clip(48000 * 3, 7);
  rendered.add("Speakers", clip, 48000, T0);
  std::vector<float> stream;
  insert(stream, clip, 0, 0.5);
  const auto far = testing::noise(48000 * 6, 3000, 8);  // a loud voice over the whole clip
  stream.resize(far.size(), 0.0f);
  for (std::size_t i = 0; i < far.size(); ++i) stream[i] += far[i];
  cap.feed_until(stream, 48000 + 19200 + 2 * BLOCK);
  ASSERT_EQ(cap.own.clips()[0].mode, ClipMode::subtract);
  cap.own.resumed();
  const int64_t muted_from = cap.fed;
  EXPECT_EQ(cap.own.clips()[0].mute_from, muted_from);
  EXPECT_TRUE(log.contains("computer audio: a gap in the middle of a spoken line; the rest is muted"));
  const auto after = cap.feed_until(stream, 48000 * 4);
  // From the mute on, the clip's overlap is zero even under the loud voice; past it, the voice.
  int64_t p = muted_from;
  for (const TimedBlock& b : after) {
    for (int16_t v : b.block) {
      if (p < int64_t(clip.size())) ASSERT_EQ(v, 0) << p;
      else ASSERT_EQ(v, round_clip_int16(far[std::size_t(p)])) << p;
      ++p;
    }
  }
}

// The residue test on a hand-made found clip: cleared at exactly the threshold, never without
// own speech in the block.
TEST(OwnSpeech, ResidueTestClearsOnlyBlocksWithOwnSpeechNoLouderThanExpected) {
  Rendered rendered;
  OwnSpeech own(rendered, [](const std::string&) { return true; });
  own.process(std::vector<float>(1440, 0.0f), T0);  // a clip list to hang records on
  struct Row {
    const char* name;
    float clip_value;  // the clip's samples (found at 0, gain 1, leak 1/3: mine = its energy)
    float left;        // what remains after subtraction
    bool cleared;
  };
  const Row rows[] = {
      {"remainder at the floor", 10.0f, 30.0f, true},
      {"remainder above the floor", 10.0f, 30.01f, false},
      {"remainder at the clip's energy", 100.0f, 100.0f, true},
      {"remainder above the clip's energy", 100.0f, 100.5f, false},
      {"silent clip: nothing cleared", 0.0f, 1.0f, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    OwnClip r;
    r.x.assign(1440, row.clip_value);
    r.at = 0;
    r.gain = 1.0;
    r.leak = 1.0 / 3.0;
    r.mode = ClipMode::subtract;
    std::vector<float> b(1440);
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = row.clip_value + (i % 2 ? row.left : -row.left);
    auto& clips = const_cast<std::deque<OwnClip>&>(own.clips());
    clips.assign({r});
    const Block out = own.clean(0, b);
    EXPECT_EQ(std::all_of(out.begin(), out.end(), [](int16_t v) { return v == 0; }), row.cleared);
  }
}

}  // namespace
}  // namespace vorlang
