#include "vorlang/recognition/speakers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <numbers>

#include "support/files.h"
#include "support/json.h"

#include "vorlang/recognition/phone_cue.h"
#include "vorlang/recognition/tests/fakes.h"

namespace vorlang::recognition {
namespace {

using testing::FakeEmbedder;
using testing::voice;

// A unit vector whose dot products with (1,0,0) and (0,1,0) are a and b.
std::vector<float> at(double a, double b) {
  return {static_cast<float>(a), static_cast<float>(b), static_cast<float>(std::sqrt(1.0 - a * a - b * b))};
}
const std::vector<float> X{1, 0, 0}, Y{0, 1, 0};

std::vector<SpeakerConfig> room(size_t n) { return std::vector<SpeakerConfig>(n, SpeakerConfig{"room", "auto"}); }

Speakers with_voices(std::vector<SpeakerConfig> cfg, std::map<int, std::vector<float>> voices) {
  return Speakers(std::move(cfg), std::make_unique<FakeEmbedder>(std::move(voices)));
}

constexpr double SURE_ROOM = 0.001, UNSURE_ROOM = 0.0005, SURE_PHONE = 0.00003, UNSURE_PHONE = 0.00005;

std::vector<int16_t> tone(size_t n, double hz, double amplitude) {
  std::vector<int16_t> x(n);
  for (size_t i = 0; i < n; ++i)
    x[i] = static_cast<int16_t>(std::lround(amplitude * std::sin(2 * std::numbers::pi * hz * double(i) / 48000.0)));
  return x;
}

TEST(HfShare, LengthLimitAndSilence) {
  EXPECT_FALSE(hf_share(std::vector<int16_t>(9599)).has_value());
  ASSERT_TRUE(hf_share(std::vector<int16_t>(9600)).has_value());
  EXPECT_EQ(*hf_share(std::vector<int16_t>(9600)), 0.0);
}

TEST(HfShare, ShareOfEnergyAboveEightKilohertz) {
  // Exact-bin sines: 1 kHz at amplitude a, 10 kHz at amplitude b give b^2 / (a^2 + b^2); a 50 Hz
  // hum lies below the 100 Hz edge and counts nowhere.
  for (size_t n : {9600u, 48000u, 11025u}) {  // 11025 = 3^2 5^2 7^2: the odd-length transform
    auto low = tone(n, 1000, 3000), high = tone(n, 10000, 1000), hum = tone(n, 50, 8000);
    std::vector<int16_t> mix(n);
    for (size_t i = 0; i < n; ++i) mix[i] = static_cast<int16_t>(low[i] + high[i] + hum[i]);
    const double odd_bins_tolerance = n % 2 ? 2e-3 : 2e-4;  // not exact bins for the odd length
    EXPECT_NEAR(*hf_share(mix), 1000.0 * 1000.0 / (3000.0 * 3000.0 + 1000.0 * 1000.0), odd_bins_tolerance) << n;
  }
}

TEST(HfShare, AgreesWithNumpy) {
  // Noise shaped by a one-pole filter, so both bands hold energy; at lengths with small factors.
  // hf_share_reference.py wrote the samples and numpy's shares when the tests were built.
  const std::filesystem::path folder = HF_SHARE_CASES;
  const auto listing = support::read_file(folder / "cases.json");
  ASSERT_TRUE(listing);
  const auto cases = support::parse_json(*listing);
  ASSERT_TRUE(cases && cases->size() == 3) << *listing;
  for (const auto& c : *cases) {
    const auto bytes = support::read_file(folder / c["file"].get<std::string>());
    ASSERT_TRUE(bytes && bytes->size() % 2 == 0);
    std::vector<int16_t> x(bytes->size() / 2);
    std::memcpy(x.data(), bytes->data(), bytes->size());
    EXPECT_NEAR(*hf_share(x), c["share"].get<double>(), 1e-5) << x.size();
  }
}

TEST(HfShare, LengthsWithALargePrimeFactorStayFast) {
  // 96001 is prime: the phrase is cut to a length made of small factors.
  constexpr size_t n = 96001;
  auto low = tone(n, 1000, 3000), high = tone(n, 10000, 1000);
  std::vector<int16_t> mix(n);
  for (size_t i = 0; i < n; ++i) mix[i] = static_cast<int16_t>(low[i] + high[i]);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_NEAR(*hf_share(mix), 0.1, 2e-3);
  // A prime length's transform takes tens of seconds; the cut one milliseconds, even on a busy machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(Speakers, CueThresholds) {
  // Speakers 0 and 1 on the phone, 2 in the room. A sure phrase learns its voice, an unsure one
  // does not; a cue equal to a sure limit is unsure; one equal to the split goes to the room.
  const struct {
    double hf;
    int idx;
    bool learned;
  } cases[] = {
      {0.00003, 0, true}, {0.00004, 0, false}, {0.00005, 0, false}, {0.0001, 2, false},
      {0.0005, 2, false}, {0.0008, 2, false},  {0.001, 2, true},
  };
  for (const auto& c : cases) {
    auto s = with_voices({{"phone", "auto"}, {"phone", "auto"}, {"room", "auto"}}, {{7, X}});
    EXPECT_EQ(s.identify(1, voice(7, 2.0), c.hf), c.idx) << c.hf;
    EXPECT_EQ(s.centroid(c.idx).has_value(), c.learned) << c.hf;
  }
}

TEST(Speakers, NewVoicesGoToFreeSpeakers) {
  // The first sure voice goes to the first speaker; a second one below 0.45 to a free speaker.
  for (auto [sim, idx] : {std::pair{0.44, 1}, std::pair{0.46, 0}}) {
    auto s = with_voices(room(3), {{1, X}, {2, at(sim, 0.0)}});
    EXPECT_EQ(s.identify(1, voice(1, 3.0), SURE_ROOM), 0);
    EXPECT_EQ(s.identify(2, voice(2, 3.0), SURE_ROOM), idx) << sim;
  }
  // No free speaker left: the best one, however far.
  auto full = with_voices(room(2), {{1, X}, {2, Y}, {3, at(0.1, 0.3)}});
  full.identify(1, voice(1, 3.0), SURE_ROOM);
  full.identify(2, voice(2, 3.0), SURE_ROOM);
  EXPECT_EQ(full.identify(3, voice(3, 3.0), SURE_ROOM), 1);
  // With the first speaker as continuation hint it stays there whatever the similarity.
  auto t = with_voices(room(2), {{1, X}, {4, Y}});
  t.identify(1, voice(1, 3.0), std::nullopt);
  EXPECT_EQ(t.identify(2, voice(4, 3.0), std::nullopt, 0), 0);
}

TEST(Speakers, ContinuationUnlessAnotherVoiceIsClearlyCloser) {
  const struct {
    double to_cont, to_other;
    int cont, idx;
  } cases[] = {
      // clang-format off
      {0.50, 0.60, 0, 0},  // lead 0.10: the hint stays
      {0.50, 0.66, 0, 1},  // lead 0.16: the other voice takes over
      {0.10, 0.14, 2, 2},  // a hint without voice compares as 0.0: 0.14 is no clear lead
      {0.10, 0.16, 2, 1},  // 0.16 is
      {0.10, 0.16, 5, 1},  // a hint that names no speaker is ignored
      // clang-format on
  };
  for (const auto& c : cases) {
    auto s = with_voices(room(3), {{1, X}, {2, Y}, {3, at(c.to_cont, c.to_other)}});
    ASSERT_EQ(s.identify(1, voice(1, 2.0), SURE_ROOM), 0);
    ASSERT_EQ(s.identify(2, voice(2, 2.0), SURE_ROOM), 1);
    EXPECT_EQ(s.identify(3, voice(3, 2.0), UNSURE_ROOM, c.cont), c.idx) << c.to_cont << " " << c.to_other;
  }
}

TEST(Speakers, ContinuationOnTheOtherSideIsIgnoredWhenSure) {
  auto s = with_voices({{"phone", "auto"}, {"room", "auto"}}, {{1, X}});
  EXPECT_EQ(s.identify(1, voice(1, 3.0), SURE_PHONE, 1), 0);
}

TEST(Speakers, UnsurePhrasesFollowTheVoiceOrTheLastSpeaker) {
  // One known speaker: chosen from 0.45 on, else the last speaker rules decide.
  for (auto [sim, idx] : {std::pair{0.44, 1}, std::pair{0.46, 0}}) {
    auto s = with_voices(room(2), {{1, X}, {2, at(sim, 0.0)}, {9, Y}});
    s.identify(1, voice(1, 2.0), SURE_ROOM);
    s.identify(2, voice(9, 1.0), std::nullopt, std::nullopt, std::vector<int>{1});  // single allowed: no record
    s.identify(3, voice(9, 1.0), UNSURE_ROOM, 1);                                   // no embedding: the hint
    EXPECT_EQ(s.identify(4, voice(2, 2.0), UNSURE_ROOM), idx) << sim;
  }
  // Two known speakers: the best wins whatever its similarity.
  auto s = with_voices(room(3), {{1, X}, {2, Y}, {3, at(0.1, 0.2)}});
  s.identify(1, voice(1, 2.0), SURE_ROOM);
  s.identify(2, voice(2, 2.0), SURE_ROOM);
  EXPECT_EQ(s.identify(3, voice(3, 2.0), UNSURE_PHONE), 1);
}

TEST(Speakers, EqualSimilaritiesGoToTheEarlierSpeaker) {
  auto s = with_voices(room(3), {{1, X}, {2, Y}, {3, at(0.5, 0.5)}});
  s.identify(1, voice(1, 2.0), SURE_ROOM);
  s.identify(2, voice(2, 2.0), SURE_ROOM);
  EXPECT_EQ(s.identify(3, voice(3, 2.0), UNSURE_ROOM, std::nullopt, std::vector<int>{1, 0}), 1);
}

TEST(Speakers, WithoutExtractorContinuityAndLastSpeaker) {
  Speakers s({{"phone", "auto"}, {"room", "auto"}, {"room", "auto"}}, nullptr);
  EXPECT_EQ(s.identify(1, voice(0, 3.0), SURE_ROOM), 1);     // first of the side
  EXPECT_EQ(s.identify(2, voice(0, 3.0), SURE_ROOM, 2), 2);  // the hint in the pool
  EXPECT_EQ(s.identify(3, voice(0, 3.0), SURE_ROOM), 2);     // last on the room side
  EXPECT_EQ(s.identify(4, voice(0, 3.0), SURE_PHONE), 0);    // nobody heard on the phone yet
  EXPECT_EQ(s.identify(5, voice(0, 3.0), std::nullopt), 0);  // no cue: the last of the call
  EXPECT_EQ(s.identify(6, voice(0, 3.0), SURE_ROOM), 2);
  EXPECT_FALSE(s.embed(voice(0, 3.0)).has_value());
}

TEST(Speakers, ShortPhrasesAreNotEmbedded) {
  auto s = with_voices(room(2), {{1, X}});
  EXPECT_FALSE(s.embed(voice(1, 1.99)).has_value());
  ASSERT_TRUE(s.embed(voice(1, 2.0)).has_value());
  s.identify(1, voice(1, 1.99), SURE_ROOM);
  EXPECT_FALSE(s.centroid(0).has_value());
}

TEST(Speakers, AllowedListsAreCheckedAndSingleOnesRecordNothing) {
  auto s = with_voices(room(3), {{1, X}});
  EXPECT_EQ(s.identify(1, voice(1, 3.0), SURE_ROOM, std::nullopt, std::vector<int>{2}), 2);
  s.reassign(std::vector<int64_t>{1}, 0);  // no record: nothing moves
  EXPECT_FALSE(s.centroid(0).has_value());
  EXPECT_FALSE(s.centroid(2).has_value());
  EXPECT_EQ(s.identify(2, voice(1, 3.0), SURE_ROOM, std::nullopt, std::vector<int>{-1, 7, 1}), 1);
  EXPECT_EQ(s.identify(3, voice(1, 3.0), SURE_ROOM, std::nullopt, std::vector<int>{9}), 0);  // none valid: all
  EXPECT_THROW(s.reassign(std::vector<int64_t>{1}, 3), std::out_of_range);
}

TEST(Speakers, ReassignMovesTheWeightDoubled) {
  auto s = with_voices(room(2), {{1, X}, {2, Y}});
  s.identify(1, voice(1, 3.0), SURE_ROOM);  // speaker 0: X with weight 3
  s.identify(2, voice(2, 5.0), SURE_ROOM);  // 0.0 to X: speaker 1, Y with weight 4 (capped)
  s.identify(3, voice(2, 2.0), SURE_ROOM);  // Y again: speaker 1, weight 2
  s.reassign(std::vector<int64_t>{3}, 0);   // speaker 0: 3X + 4Y; speaker 1: 4Y
  auto c0 = *s.centroid(0), c1 = *s.centroid(1);
  EXPECT_NEAR(c0[0], 3.0 / 5.0, 1e-6);
  EXPECT_NEAR(c0[1], 4.0 / 5.0, 1e-6);
  EXPECT_NEAR(c1[1], 1.0, 1e-6);
  s.reassign(std::vector<int64_t>{3}, 1);  // back: speaker 0 loses 2Y once (3X + 2Y), speaker 1 gains 4Y
  c0 = *s.centroid(0);
  EXPECT_NEAR(c0[1] / c0[0], 2.0 / 3.0, 1e-5);
  s.reassign(std::vector<int64_t>{2, 42}, 1);  // already there, or unknown: nothing
  EXPECT_NEAR(c1[1], 1.0, 1e-6);
}

TEST(Speakers, ACorrectionCanFreeASpeaker) {
  const std::vector<float> Z{0, 0, 1};
  auto s = with_voices(room(2), {{1, X}, {2, Y}, {3, Z}});
  s.identify(1, voice(1, 3.0), SURE_ROOM);
  s.identify(2, voice(2, 3.0), SURE_ROOM);
  s.reassign(std::vector<int64_t>{1}, 1);  // speaker 0's only phrase leaves it
  EXPECT_FALSE(s.centroid(0).has_value());
  EXPECT_EQ(s.identify(3, voice(3, 3.0), SURE_ROOM), 0);  // free for the next new voice
}

TEST(Speakers, UnsurePhrasesOnlyAddWhenCorrected) {
  auto s = with_voices(room(2), {{1, X}, {2, Y}});
  s.identify(1, voice(1, 2.0), SURE_ROOM);
  ASSERT_EQ(s.identify(2, voice(2, 2.0), UNSURE_ROOM), 0);  // unsure: learns nothing
  s.reassign(std::vector<int64_t>{2}, 1);
  EXPECT_NEAR((*s.centroid(1))[1], 1.0, 1e-6);
  EXPECT_NEAR((*s.centroid(0))[0], 1.0, 1e-6);
}

TEST(Speakers, Languages) {
  Speakers s({{"room", "auto"}, {"room", "de"}, {"room", "xx"}}, nullptr);
  EXPECT_EQ(s.fixed_lang(0), std::nullopt);
  EXPECT_EQ(s.fixed_lang(1), "de");
  EXPECT_EQ(s.fixed_lang(2), std::nullopt);
  EXPECT_EQ(s.usual_lang(0), std::nullopt);
  s.count_language(0, "es");
  EXPECT_EQ(s.usual_lang(0), std::nullopt);
  s.count_language(1, "en");
  EXPECT_EQ(s.usual_lang(0), "es");  // the call's tie: the first counted
  EXPECT_EQ(s.usual_lang(1), "es");
  s.count_language(1, "en");
  EXPECT_EQ(s.usual_lang(1), "en");
  EXPECT_EQ(s.usual_lang(0), "en");
  s.count_language(9, "fr");  // no such speaker
}

TEST(SpeakerConfigs, FromCleanedSettings) {
  const auto cfg = speaker_configs(support::Json::parse(
      R"([{"name": "A", "where": "phone", "lang": "es", "mic": ""}, {"name": "B", "where": "room"}])"));
  ASSERT_EQ(cfg.size(), 2u);
  EXPECT_EQ(cfg[0].where, "phone");
  EXPECT_EQ(cfg[0].lang, "es");
  EXPECT_EQ(cfg[1].where, "room");
  EXPECT_EQ(cfg[1].lang, "auto");
}

}  // namespace
}  // namespace vorlang::recognition
