// The clip search and the echo score against an independent numpy reading of the same rules
// (reference.py, run with Debian's python3): same verdicts, positions and gains.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>

#include "support/json.h"
#include "support/process.h"
#include "support/testing/temp_dir.h"
#include "vorlang/output/echo_score.h"
#include "vorlang/output/own_speech.h"
#include "vorlang/output/tests/test_speech.h"

namespace vorlang {
namespace {

const std::string REFERENCE = std::string(VORLANG_OUTPUT_TEST_DIR) + "/reference.py";

template <typename T>
void write_raw(const std::filesystem::path& path, const std::vector<T>& x) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(x.data()), std::streamsize(x.size() * sizeof(T)));
}

// The reference's answers for the case folders `dirs`, in their order, from one run of Python.
std::vector<support::Json> reference(const std::string& what, const std::vector<std::filesystem::path>& dirs) {
  std::vector<std::string> argv{"/usr/bin/python3", REFERENCE, what};
  for (const auto& dir : dirs) argv.push_back(dir.string());
  const auto result = support::run_process(argv);
  if (result.exit_code != 0) throw std::runtime_error("reference.py failed: " + result.err);
  std::vector<support::Json> answers;
  std::istringstream lines(result.out);
  for (std::string line; std::getline(lines, line);) answers.push_back(support::Json::parse(line));
  if (answers.size() != dirs.size()) throw std::runtime_error("reference.py answered " + result.out);
  return answers;
}

support::Json reference(const std::string& what, const support::testing::TempDir& dir) {
  return reference(what, std::vector<std::filesystem::path>{dir.path()}).at(0);
}

using testing::noise;

// A moving average over `taps` samples: a crude loudspeaker.
std::vector<float> muffled(const std::vector<float>& x, int taps) {
  std::vector<float> y(x.size(), 0.0f);
  for (std::size_t i = 0; i < x.size(); ++i) {
    for (int k = 0; k < taps && k <= int(i); ++k) y[i] += x[i - std::size_t(k)] / float(taps);
  }
  return y;
}

const char* mode_name(ClipMode mode) {
  return mode == ClipMode::subtract ? "subtract" : mode == ClipMode::absent ? "absent" : "";
}

struct SearchCase {
  const char* name;
  std::size_t clip_n;
  int64_t echo_at;  // -1: the clip is not in the stream
  double echo_gain;
  int taps;
  double noise_rms;
  int64_t lo;
  int64_t hi;
  bool final;
};

TEST(Differential, ClipSearchMatchesTheReference) {
  const SearchCase cases[] = {
      {"clean echo", 30000, 40000, 0.6, 1, 20, 30000, 110000, true},
      {"second clip, gain known", 30000, 60000, 0.55, 1, 20, 50000, 100000, false},
      {"muffled and noisy", 40000, 50000, 0.5, 6, 300, 40000, 130000, true},
      {"under 30 ms", 1000, 20000, 0.8, 1, 10, 15000, 30000, true},
      {"search starts before the history", 30000, 30000, 0.6, 1, 20, -500000, 90000, true},
      {"not there, final", 30000, -1, 0.0, 1, 500, 20000, 100000, true},
      {"not there, narrow", 30000, -1, 0.0, 1, 500, 20000, 100000, false},
  };
  Rendered rendered;
  OwnSpeech own(rendered, [](const std::string&) { return true; });
  // One stream for all cases: the history holds its last four seconds.
  const std::size_t total = 1440 * 160;
  std::vector<float> stream = noise(total, 1, 1);
  for (std::size_t i = 0; i < total; i += 1440) own.process(std::span<const float>(stream.data() + i, 1440), 100.0 + i / 48000.0);
  unsigned seed = 10;
  for (const SearchCase& c : cases) {
    SCOPED_TRACE(c.name);
    OwnClip r;
    r.x = noise(c.clip_n, 3000, ++seed);
    // A stream of its own in the same history: noise, and the echo when the clip is in it.
    std::vector<float> fresh = noise(133 * 1440, c.noise_rms, ++seed);  // just under the four seconds kept
    if (c.echo_at >= 0) {
      const std::vector<float> heard = muffled(r.x, c.taps);
      for (std::size_t k = 0; k < heard.size() && std::size_t(c.echo_at) + k < fresh.size(); ++k) {
        fresh[std::size_t(c.echo_at) + k] += float(heard[k] * c.echo_gain);
      }
    }
    for (std::size_t i = 0; i < fresh.size(); i += 1440) own.process(std::span<const float>(fresh.data() + i, 1440), 0.0);
    const int64_t base = own.received() - int64_t(fresh.size());
    r.t = base + (c.echo_at >= 0 ? c.echo_at : 40000) - 250;
    r.est = r.t;
    const int64_t lo = c.lo < 0 ? c.lo : base + c.lo;
    const int64_t hi = base + c.hi;
    const std::size_t L = std::min<std::size_t>(c.clip_n, 19200);

    support::testing::TempDir dir;
    const int64_t from = std::max(lo, base);
    write_raw(dir / "seg.f64", std::vector<double>(fresh.begin() + (from - base), fresh.begin() + (hi - base)));
    write_raw(dir / "x.f32", r.x);
    support::Json args = {{"L", L}, {"lo", from}, {"t", r.t}, {"final", c.final}};
    args["stream_gain"] = own.echo_gain() ? support::Json(*own.echo_gain()) : support::Json(nullptr);
    std::ofstream(dir / "args.json") << args.dump();
    const support::Json want = reference("align", dir);

    own.align(r, L, lo, hi, c.final);
    std::printf("%-34s %-9s reference %s\n", c.name, mode_name(r.mode), want.dump().c_str());
    EXPECT_EQ(mode_name(r.mode), want["mode"].get<std::string>());
    if (r.mode == ClipMode::subtract && want["mode"] == "subtract") {
      EXPECT_EQ(*r.at, want["at"].get<int64_t>());
      EXPECT_NEAR(r.gain, want["gain"].get<double>(), 1e-9 * std::abs(r.gain));
      EXPECT_NEAR(r.leak, want["leak"].get<double>(), 1e-6 * std::max(r.leak, 1e-3));
      EXPECT_EQ(*own.lag(), want["lag"].get<int64_t>());
      EXPECT_NEAR(own.echo_gain().value_or(-1), want["stream_gain"].is_null() ? -1 : want["stream_gain"].get<double>(), 1e-9);
    }
  }
}

TEST(Differential, EchoScoreMatchesTheReference) {
  constexpr int TRIALS = 12;
  support::testing::TempDir dir;
  std::vector<std::filesystem::path> trial_dirs;
  std::vector<double> scores;
  unsigned seed = 100;
  for (int trial = 0; trial < TRIALS; ++trial) {
    std::mt19937 random(++seed);
    const std::size_t far_n = 480 * (60 + random() % 60);
    const std::vector<float> farf = muffled(noise(far_n, 2000, ++seed), 1 + int(random() % 4));
    const std::size_t mic_n = 4000 + random() % 24000;
    const std::size_t delay = random() % (far_n - std::min(far_n - 1, mic_n));
    const double mix = (random() % 3) / 2.0;  // 0: unrelated, 0.5 and 1: an echo
    const std::vector<float> other = noise(mic_n, 1500, ++seed);
    std::vector<int16_t> mic(mic_n);
    for (std::size_t i = 0; i < mic_n; ++i) {
      const double echo = delay + i < far_n ? farf[delay + i] : 0.0;
      mic[i] = int16_t(std::clamp(mix * echo * 0.5 + (1 - mix) * other[i] + (i > mic_n / 2 ? other[i] * 0.3 : 0.0), -32768.0, 32767.0));
    }
    std::vector<int16_t> far_all(far_n);
    for (std::size_t i = 0; i < far_n; ++i) far_all[i] = int16_t(std::clamp(double(farf[i]), -32768.0, 32767.0));
    const double start = 50.0 + double(delay) / 16000 + (random() % 3 - 1) * 0.2;
    std::vector<std::pair<double, Block>> far;
    support::Json stamps = support::Json::array();
    for (std::size_t i = 0; i < far_n; i += 480) {
      const double t = 50.0 + double(i) / 16000;
      far.emplace_back(t, Block(far_all.begin() + std::ptrdiff_t(i), far_all.begin() + std::ptrdiff_t(i + 480)));
      stamps.push_back({t, 480});
    }
    const std::filesystem::path folder = dir / std::to_string(trial);
    std::filesystem::create_directories(folder);
    write_raw(folder / "mic.i16", mic);
    write_raw(folder / "far.i16", far_all);
    std::ofstream(folder / "far.json") << stamps.dump();
    std::ofstream(folder / "args.json") << support::Json({{"start", start}}).dump();
    scores.push_back(heard_in(mic, start, far));
    trial_dirs.push_back(folder);
    std::printf("trial %d: echo mix %.1f, %zu samples: score %.2f\n", trial, mix, mic_n, scores.back());
  }
  const std::vector<support::Json> want = reference("echo", trial_dirs);
  for (int trial = 0; trial < TRIALS; ++trial)
    EXPECT_DOUBLE_EQ(scores[trial], want[trial]["score"].get<double>()) << "trial " << trial;
}

}  // namespace
}  // namespace vorlang
