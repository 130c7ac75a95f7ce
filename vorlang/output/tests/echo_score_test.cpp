// The echo score on speech made by espeak-ng: a room microphone's phrase against the far
// input's recent audio.
#include "vorlang/output/echo_score.h"

#include <gtest/gtest.h>

#include "vorlang/audio/dsp/pynum.h"
#include "vorlang/output/tests/test_speech.h"

namespace vorlang {
namespace {

constexpr double START = 500.0;

std::vector<int16_t> at16k(const std::vector<float>& x48k, double gain) {
  const std::vector<float> x = resample(std::span<const float>(x48k), 48000, 16000);
  std::vector<int16_t> out(x.size());
  for (std::size_t i = 0; i < x.size(); ++i) out[i] = round_clip_int16(x[i] * 32767.0 * gain);
  return out;
}

// The far input's audio as 30 ms blocks stamped from `t0`.
std::vector<std::pair<double, Block>> blocks(const std::vector<int16_t>& x, double t0) {
  std::vector<std::pair<double, Block>> far;
  for (std::size_t i = 0; i + 480 <= x.size(); i += 480) {
    far.emplace_back(t0 + double(i) / 16000, Block(x.begin() + std::ptrdiff_t(i), x.begin() + std::ptrdiff_t(i + 480)));
  }
  return far;
}

struct Voices16k {
  std::vector<int16_t> far = at16k(testing::speech("en", "Could you repeat the last number, please? I did not hear it."), 0.8);
  std::vector<int16_t> other = at16k(testing::speech("fr", "Je suis d'accord avec cette proposition aujourd'hui."), 0.5);
};
const Voices16k& voices() {
  static const Voices16k* v = new Voices16k();
  return *v;
}

// The far voice as a room microphone hears it: `delay` samples late, at half level, with noise.
std::vector<int16_t> echo_of(const std::vector<int16_t>& far, std::size_t from, std::size_t n, std::size_t delay) {
  const auto hiss = testing::noise(n, 40, 3);
  std::vector<int16_t> mic(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t src = from + i - delay;
    mic[i] = round_clip_int16((src < far.size() ? 0.5 * far[src] : 0.0) + hiss[i]);
  }
  return mic;
}

TEST(EchoScore, TableOfCases) {
  const auto& v = voices();
  ASSERT_GT(v.far.size(), 48000u);
  const auto far = blocks(v.far, START - 0.5);  // the far voice began half a second before the phrase
  const std::size_t at = 8000;                  // the phrase starts 0.5 s into it
  const auto echo = [&](std::size_t n) { return echo_of(v.far, at, n, 320); };
  std::vector<int16_t> half_echo = echo(16000);
  std::copy(v.other.begin() + 8000, v.other.begin() + 16000, half_echo.begin() + 8000);
  const std::vector<int16_t> all_zero_far(v.far.size(), 0);

  struct Row {
    const char* name;
    std::vector<int16_t> mic;
    std::vector<std::pair<double, Block>> far;
    double score;
  };
  const std::vector<Row> rows = {
      {"the far voice heard 20 ms late", echo(32000), far, 1.0},
      {"another voice", {v.other.begin(), v.other.begin() + 32000}, far, 0.0},
      {"one second: first half echo, second half another voice", half_echo, far, 0.5},
      {"4800 samples are scored", echo(4800), far, 1.0},
      {"4799 samples are too short", echo(4799), far, 0.0},
      {"8000 to 11999 samples: one piece", echo(11999), far, 1.0},
      {"a phrase of equal samples", std::vector<int16_t>(16000, 1200), far, 0.0},
      {"silent far input", echo(16000), blocks(all_zero_far, START - 0.5), 0.0},
      {"no far audio", echo(16000), {}, 0.0},
  };
  std::printf("%-56s %6s\n", "case", "score");
  for (const Row& row : rows) {
    const double score = heard_in(row.mic, START, row.far);
    std::printf("%-56s %6.2f\n", row.name, score);
    EXPECT_DOUBLE_EQ(score, row.score) << row.name;
  }
}

TEST(EchoScore, FarAudioMustBeLongerThanThePhraseAndInsideItsWindow) {
  const auto& v = voices();
  const std::vector<int16_t> mic = echo_of(v.far, 8000, 8000, 0);
  const double end = START + 0.5;
  const Block whole(v.far.begin() + 8000, v.far.begin() + 16000 + 1);  // one sample longer than the phrase
  const std::vector<std::pair<double, Block>> rows[] = {
      {{START - 0.6, whole}},                                  // earliest stamp taken
      {{end + 0.25, whole}},                                   // latest stamp taken
  };
  for (const auto& far : rows) EXPECT_EQ(heard_in(mic, START, far), 1.0);
  EXPECT_EQ(heard_in(mic, START, {{START - 0.6 - 1e-6, whole}}), 0.0);
  EXPECT_EQ(heard_in(mic, START, {{end + 0.25 + 1e-6, whole}}), 0.0);
  EXPECT_EQ(heard_in(mic, START, {{START, Block(whole.begin(), whole.end() - 1)}}), 0.0);  // just as long
}

}  // namespace
}  // namespace vorlang
