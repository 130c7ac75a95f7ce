// The own-speech filter on a simulated clock, with speech made by espeak-ng, through echo
// paths of growing realism: each case reports how much of the echo it took out and how much of
// another voice talking at the same time it kept.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>

#include "support/format.h"
#include "vorlang/output/own_speech.h"
#include "vorlang/output/tests/test_speech.h"

namespace vorlang {
namespace {

using testing::energy;

constexpr double T0 = 1000.0;
constexpr std::size_t BLOCK = 1440;

struct EchoPath {
  const char* name;
  double delay;       // seconds from play start to the capture
  double gain;
  std::vector<std::string> effects;  // sox effects of the loudspeaker and the room
  double noise_rms;   // 16-bit units
  bool other_voice;   // someone else talks over the echo
  double jitter;      // seconds of error in the capture's time stamps
  double min_drop_db; // the echo energy must fall at least this far
};

// Two spoken clips (the second once the delay is known, so it is found by the narrow search).
struct Scene {
  std::vector<float> clip1 = testing::speech("en", "The meeting will start at ten o'clock tomorrow morning.");
  std::vector<float> clip2 = testing::speech("en", "Please send me the report before Friday.");
  std::vector<float> other = testing::speech("de", "Ich habe noch eine Frage zu dem Vertrag.", 0.9);
  double start1 = T0 + 1.0;
  double start2 = 0.0;  // after the first clip's end
};

const Scene& scene() {
  static const Scene* s = [] {
    auto* made = new Scene();
    made->start2 = made->start1 + double(made->clip1.size()) / 48000 + 0.8;
    return made;
  }();
  return *s;
}

struct Result {
  double drop_db = 0.0;  // residual echo energy against the echo's, in dB
  double drop = 0.0;     // share of the echo energy removed
  double keep = 0.0;     // share of the other voice kept (projection of the output on it)
  std::size_t released = 0;
  double longest_hold_s = 0.0;
};

void add_at(std::vector<float>& stream, const std::vector<float>& x, int64_t at, double scale) {
  for (std::size_t k = 0; k < x.size(); ++k) {
    const int64_t p = at + int64_t(k);
    if (p >= 0 && p < int64_t(stream.size())) stream[std::size_t(p)] += float(x[k] * scale);
  }
}

Result run(const EchoPath& path) {
  const Scene& s = scene();
  const std::vector<float> heard1 = path.effects.empty() ? s.clip1 : testing::sox(s.clip1, path.effects);
  const std::vector<float> heard2 = path.effects.empty() ? s.clip2 : testing::sox(s.clip2, path.effects);
  const auto total = std::size_t((s.start2 - T0 + double(s.clip2.size()) / 48000 + 2.5) * 48000) / BLOCK * BLOCK;

  std::vector<float> echo(total, 0.0f);
  const auto at1 = int64_t((s.start1 - T0 + path.delay) * 48000);
  const auto at2 = int64_t((s.start2 - T0 + path.delay) * 48000);
  add_at(echo, heard1, at1, 32767.0 * path.gain);
  add_at(echo, heard2, at2, 32767.0 * path.gain);
  std::vector<float> voice(total, 0.0f);
  const int64_t other_at = at1 + 48000 / 2;  // half a second into the first echo
  if (path.other_voice) add_at(voice, s.other, other_at, 32767.0 * 0.3);
  std::vector<float> others = voice;
  if (path.noise_rms > 0) add_at(others, testing::noise(total, path.noise_rms, 11), 0, 1.0);

  Rendered rendered;
  int owner = 0;
  rendered.add_taker(&owner, [](const std::string&) { return true; });
  OwnSpeech own(rendered, [](const std::string&) { return true; });
  std::mt19937 random(5);
  std::uniform_real_distribution<double> jitter(-path.jitter, path.jitter);
  std::vector<float> out;
  bool played1 = false;
  bool played2 = false;
  Result result;
  for (std::size_t i = 0; i < total; i += BLOCK) {
    const double wall = T0 + double(i) / 48000 + jitter(random);
    // The ring holds a clip before its sound can reach the capture.
    if (!played1 && wall + 0.03 >= s.start1) {
      rendered.add("Speakers", s.clip1, 48000, s.start1);
      played1 = true;
    }
    if (!played2 && wall + 0.03 >= s.start2) {
      rendered.add("Speakers", s.clip2, 48000, s.start2);
      played2 = true;
    }
    std::vector<float> block(BLOCK);
    for (std::size_t k = 0; k < BLOCK; ++k) block[k] = echo[i + k] + others[i + k];
    for (const TimedBlock& released : own.process(block, wall)) {
      EXPECT_EQ(released.block.size(), BLOCK);
      const double held = double(i + BLOCK - out.size() - BLOCK) / 48000;
      result.longest_hold_s = std::max(result.longest_hold_s, held);
      out.insert(out.end(), released.block.begin(), released.block.end());
      ++result.released;
    }
  }
  // Every block but those still held comes out, once and in order.
  EXPECT_GE(result.released * BLOCK + 2 * 48000, total);

  double residual = 0.0;
  double echo_energy = 0.0;
  double projection = 0.0;
  for (std::size_t p = 0; p < out.size(); ++p) {
    if (echo[p] == 0.0f) continue;
    const double left = double(out[p]) - double(others[p]);
    residual += left * left;
    echo_energy += double(echo[p]) * double(echo[p]);
  }
  // The other voice where it overlaps the echo: what the filter could have damaged.
  double other_energy = 0.0;
  for (std::size_t p = 0; p < out.size(); ++p) {
    if (echo[p] == 0.0f || voice[p] == 0.0f) continue;
    projection += double(out[p]) * voice[p];
    other_energy += double(voice[p]) * voice[p];
  }
  result.drop = 1.0 - residual / echo_energy;
  result.drop_db = 10 * std::log10(std::max(residual, 1e-9) / echo_energy);
  result.keep = other_energy > 0 ? projection / other_energy : 1.0;
  return result;
}

// From the fake source's own echo to a muffled, noisy echo with a second voice on top.
const EchoPath PATHS[] = {
    // name                      delay  gain  sox effects                       noise other  jitter drop dB
    {"delay and gain",           0.137, 0.6,  {},                                0,    false, 0.0,   -40},
    {"late and quiet",           0.45,  0.15, {},                                0,    false, 0.0,   -40},
    {"low-pass",                 0.2,   0.5,  {"lowpass", "3000"},               0,    false, 0.0,   -15},
    {"low-pass and noise",       0.2,   0.5,  {"lowpass", "3000"},               30,   false, 0.0,   -15},
    {"time stamps jitter",       0.137, 0.6,  {},                                30,   false, 0.015, -30},
    {"room reverb",              0.2,   0.5,  {"lowpass", "3000", "reverb", "30"}, 30, false, 0.0,   -10},
    {"plain echo, second voice", 0.137, 0.6,  {},                                0,    true,  0.0,   -30},
    {"low-pass, second voice",   0.2,   0.5,  {"lowpass", "3000"},               30,   true,  0.0,   -8},
};

TEST(Suppression, EchoIsRemovedAndAnotherVoiceKept) {
  std::printf("%-26s %9s %8s %8s %9s\n", "echo path", "drop dB", "drop", "keep", "hold s");
  for (const EchoPath& path : PATHS) {
    SCOPED_TRACE(path.name);
    const Result r = run(path);
    const std::string keep = path.other_voice ? support::format("%.1f%%", 100 * r.keep) : "-";
    std::printf("%-26s %9.1f %7.2f%% %8s %9.2f\n", path.name, r.drop_db, 100 * r.drop, keep.c_str(),
                r.longest_hold_s);
    EXPECT_LE(r.drop_db, path.min_drop_db);
    if (path.other_voice) {
      EXPECT_GE(r.keep, 0.9);
    }
    // A clip is found or given up 1.0 s plus its 0.4 s opening past where it is looked for.
    EXPECT_LE(r.longest_hold_s, 1.0 + 0.4 + 0.05 + 0.06);
  }
}

}  // namespace
}  // namespace vorlang
