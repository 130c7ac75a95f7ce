// Speech for the tests, made at test time with espeak-ng and shaped with sox: no recordings
// are kept in the tree.
//
//   std::vector<float> clip = speech("en", "The meeting starts at noon.");  // 48000 Hz, -1 ... 1
//   std::vector<float> dull = sox(clip, {"lowpass", "2500"});
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/process.h"
#include "support/testing/temp_dir.h"
#include "vorlang/audio/dsp/resampler.h"
#include "vorlang/output/espeak_voice.h"
#include "vorlang/output/output.h"

namespace vorlang::testing {

// `text` spoken by espeak-ng's voice for `lang`, at 48000 Hz.
inline std::vector<float> speech(const std::string& lang, const std::string& text, double speed = 1.0) {
  const auto entry = espeak_pick(espeak_voices(), lang);
  if (!entry) throw std::runtime_error("espeak-ng has no voice for " + lang);
  const platforms::Spoken spoken = EspeakVoice(*entry).generate(text, 0, speed);
  return resample(std::span<const float>(spoken.samples), spoken.sample_rate, 48000);
}

// The samples through sox's `effects`, such as {"lowpass", "3000"} for the muffling of a
// loudspeaker or {"reverb", "30"} for a room; cut to the input's length.
inline std::vector<float> sox(const std::vector<float>& x, const std::vector<std::string>& effects) {
  support::testing::TempDir dir;
  support::write_file_atomic(dir / "in.wav", said_wav(x, 48000));
  std::vector<std::string> argv{"sox", (dir / "in.wav").string(), (dir / "out.wav").string()};
  argv.insert(argv.end(), effects.begin(), effects.end());
  const auto result = support::run_process(argv);
  if (result.exit_code != 0) throw std::runtime_error("sox failed: " + result.err);
  const auto bytes = support::read_file(dir / "out.wav");
  if (!bytes) throw std::runtime_error("sox wrote nothing");
  std::vector<float> y = read_espeak_wav(*bytes).samples;
  y.resize(x.size(), 0.0f);
  return y;
}

// Deterministic white noise of RMS `rms` (16-bit units).
inline std::vector<float> noise(std::size_t n, double rms, unsigned seed) {
  std::mt19937 generator(seed);
  std::normal_distribution<double> normal(0.0, rms);
  std::vector<float> x(n);
  for (float& v : x) v = static_cast<float>(normal(generator));
  return x;
}

inline double energy(const float* x, std::size_t n) {
  double sum = 0.0;
  for (std::size_t i = 0; i < n; ++i) sum += double(x[i]) * double(x[i]);
  return sum;
}

inline bool have_speech_tools() {
  return support::run_process({"espeak-ng", "--version"}).exit_code == 0 &&
         support::run_process({"sox", "--version"}).exit_code == 0;
}

}  // namespace vorlang::testing
