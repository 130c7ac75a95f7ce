#include "vorlang/output/rendered.h"

#include <gtest/gtest.h>

#include "vorlang/output/own_speech.h"

namespace vorlang {
namespace {

TEST(Rendered, StoresOnlyWantedClipsAt48k) {
  Rendered rendered;
  EXPECT_EQ(rendered.seq(), 0u);
  rendered.add("Speakers", {0.5f}, 48000, 1.0);  // no taker yet
  EXPECT_EQ(rendered.seq(), 0u);
  int owner = 0;
  rendered.add_taker(&owner, [](const std::string& d) { return d == "Speakers"; });
  rendered.add_taker(&owner, [](const std::string&) { return true; });  // the same owner: kept once
  EXPECT_EQ(rendered.taker_count(), 1u);
  EXPECT_FALSE(rendered.wanted("Headphones"));
  rendered.add("Headphones", {0.5f}, 48000, 1.0);
  rendered.add("Speakers", {0.5f}, 22050, 1.0);
  EXPECT_EQ(rendered.seq(), 0u);
  rendered.add("Speakers", {0.5f, -1.0f}, 48000, 2.0);
  ASSERT_EQ(rendered.seq(), 1u);
  const auto clips = rendered.since(0);
  ASSERT_EQ(clips.size(), 1u);
  EXPECT_EQ(clips[0].samples, (std::vector<float>{0.5f * 32767.0f, -32767.0f}));
  EXPECT_EQ(clips[0].start, 2.0);
  EXPECT_TRUE(rendered.since(1).empty());
  rendered.remove_taker(&owner);
  EXPECT_FALSE(rendered.has_taker(&owner));
}

TEST(Rendered, KeepsTheNewest32AndPreparesWantedClips) {
  Rendered rendered;
  int owner = 0;
  rendered.add_taker(&owner, [](const std::string&) { return true; });
  for (int i = 0; i < 40; ++i) rendered.add("Speakers", {0.1f}, 48000, i);
  const auto clips = rendered.since(0);
  ASSERT_EQ(clips.size(), 32u);
  EXPECT_EQ(clips.front().seq, 9u);
  EXPECT_EQ(clips.back().seq, 40u);
  auto [samples, rate] = rendered.prepare("Speakers", std::vector<float>(16000, 0.0f), 16000);
  EXPECT_EQ(rate, 48000);
  EXPECT_EQ(samples.size(), 48000u);
  rendered.remove_taker(&owner);
  auto [unchanged, same_rate] = rendered.prepare("Speakers", std::vector<float>(100, 0.0f), 16000);
  EXPECT_EQ(same_rate, 16000);
  EXPECT_EQ(unchanged.size(), 100u);
}

TEST(OwnSpeech, ReleasesBlocksRoundedAndClippedWithTheirTimes) {
  Rendered rendered;
  OwnSpeech filter(rendered, [](const std::string&) { return true; });
  std::vector<float> block(1440, 2.5f);
  block[0] = 40000.0f;
  block[1] = -40000.0f;
  block[2] = 3.5f;
  const auto out = filter.process(block, 12.5);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].time, 12.5);
  EXPECT_EQ(out[0].block[0], 32767);
  EXPECT_EQ(out[0].block[1], -32768);
  EXPECT_EQ(out[0].block[2], 4);
  EXPECT_EQ(out[0].block[3], 2);  // half to even
}

}  // namespace
}  // namespace vorlang

namespace vorlang {
namespace {

TEST(Rendered, EdgeCases) {
  Rendered rendered;
  // No takers: nothing wanted, nothing resampled or stored.
  EXPECT_FALSE(rendered.wanted("Speakers"));
  auto [same, same_rate] = rendered.prepare("Speakers", std::vector<float>(22050, 0.1f), 22050);
  EXPECT_EQ(same_rate, 22050);
  EXPECT_EQ(same.size(), 22050u);
  EXPECT_TRUE(rendered.since(0).empty());

  // A taker that comes between prepare and add: the clip kept its rate, so it is not stored.
  int owner = 0;
  int second_asked = 0;
  int other = 0;
  rendered.add_taker(&owner, [](const std::string&) { return true; });
  rendered.add_taker(&other, [&](const std::string&) { return ++second_asked > 0; });
  rendered.add("Speakers", same, same_rate, 1.0);
  EXPECT_EQ(rendered.seq(), 0u);
  EXPECT_EQ(second_asked, 0);  // the first taker's true answer stops the question

  // 22050 samples at 22050 Hz become 48000 at 48000 Hz; a sample of 1.2 is stored unclipped.
  auto [resampled, rate] = rendered.prepare("Speakers", std::vector<float>(22050, 0.1f), 22050);
  EXPECT_EQ(rate, 48000);
  EXPECT_EQ(resampled.size(), 48000u);
  rendered.add("Speakers", {1.2f}, 48000, 2.0);
  ASSERT_EQ(rendered.seq(), 1u);
  EXPECT_EQ(rendered.since(0)[0].samples[0], 1.2f * 32767.0f);
  EXPECT_TRUE(rendered.since(rendered.seq()).empty());

  // 33 clips: the first falls out and numbers are never reused.
  for (int i = 0; i < 32; ++i) rendered.add("Speakers", {0.1f}, 48000, 3.0 + i);
  const auto clips = rendered.since(0);
  ASSERT_EQ(clips.size(), 32u);
  EXPECT_EQ(clips.front().seq, 2u);
  EXPECT_EQ(clips.back().seq, 33u);
}

}  // namespace
}  // namespace vorlang
