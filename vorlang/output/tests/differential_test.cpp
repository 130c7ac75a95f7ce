// The clip search and the echo score against an independent numpy reading of the same rules
// (reference.py). make_references.py writes the cases and the reference's answers when the tests
// are built: same verdicts, positions and gains.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "support/files.h"
#include "support/json.h"
#include "vorlang/output/echo_score.h"
#include "vorlang/output/own_speech.h"
#include "vorlang/output/tests/test_speech.h"

namespace vorlang {
namespace {

const std::filesystem::path REFERENCES = VORLANG_OUTPUT_REFERENCES;

template <typename T>
std::vector<T> read_raw(const std::filesystem::path& path) {
  const auto bytes = support::read_file(path);
  if (!bytes || bytes->size() % sizeof(T) != 0) throw std::runtime_error("no samples in " + path.string());
  std::vector<T> x(bytes->size() / sizeof(T));
  std::memcpy(x.data(), bytes->data(), bytes->size());
  return x;
}

support::Json read_json(const std::filesystem::path& path) {
  const auto text = support::read_file(path);
  const auto json = text ? support::parse_json(*text) : std::nullopt;
  if (!json) throw std::runtime_error("no JSON in " + path.string());
  return *json;
}

const char* mode_name(ClipMode mode) {
  return mode == ClipMode::subtract ? "subtract" : mode == ClipMode::absent ? "absent" : "";
}

TEST(Differential, ClipSearchMatchesTheReference) {
  const support::Json cases = read_json(REFERENCES / "clip_search.json")["cases"];
  ASSERT_EQ(cases.size(), 7u);
  Rendered rendered;
  OwnSpeech own(rendered, [](const std::string&) { return true; });
  // One stream for all cases: the history holds its last four seconds.
  const std::size_t total = 1440 * 160;
  std::vector<float> stream = testing::noise(total, 1, 1);
  for (std::size_t i = 0; i < total; i += 1440) own.process(std::span<const float>(stream.data() + i, 1440), 100.0 + i / 48000.0);
  for (std::size_t n = 0; n < cases.size(); ++n) {
    const support::Json& c = cases[n];
    const support::Json& want = c["want"];
    SCOPED_TRACE(c["name"].get<std::string>());
    OwnClip r;
    r.x = read_raw<float>(REFERENCES / "clip_search" / (std::to_string(n) + ".x.f32"));
    // A stream of its own in the same history: noise, and the echo when the clip is in it.
    const std::vector<float> fresh = read_raw<float>(REFERENCES / "clip_search" / (std::to_string(n) + ".stream.f32"));
    for (std::size_t i = 0; i < fresh.size(); i += 1440) own.process(std::span<const float>(fresh.data() + i, 1440), 0.0);
    const int64_t base = own.received() - int64_t(fresh.size());
    r.t = base + c["t"].get<int64_t>();
    r.est = r.t;
    const int64_t lo = c["lo"].get<int64_t>() < 0 ? c["lo"].get<int64_t>() : base + c["lo"].get<int64_t>();
    const int64_t hi = base + c["hi"].get<int64_t>();

    own.align(r, c["L"].get<std::size_t>(), lo, hi, c["final"].get<bool>());
    std::printf("%-34s %-9s reference %s\n", c["name"].get<std::string>().c_str(), mode_name(r.mode), want.dump().c_str());
    EXPECT_EQ(mode_name(r.mode), want["mode"].get<std::string>());
    if (r.mode == ClipMode::subtract && want["mode"] == "subtract") {
      EXPECT_EQ(*r.at - base, want["at"].get<int64_t>());
      EXPECT_NEAR(r.gain, want["gain"].get<double>(), 1e-9 * std::abs(r.gain));
      EXPECT_NEAR(r.leak, want["leak"].get<double>(), 1e-6 * std::max(r.leak, 1e-3));
      EXPECT_EQ(*own.lag(), want["lag"].get<int64_t>());
      EXPECT_NEAR(own.echo_gain().value_or(-1), want["stream_gain"].is_null() ? -1 : want["stream_gain"].get<double>(), 1e-9);
    }
  }
}

TEST(Differential, EchoScoreMatchesTheReference) {
  const support::Json trials = read_json(REFERENCES / "echo_score.json")["trials"];
  ASSERT_EQ(trials.size(), 12u);
  for (std::size_t trial = 0; trial < trials.size(); ++trial) {
    const std::filesystem::path folder = REFERENCES / "echo_score";
    const std::vector<int16_t> mic = read_raw<int16_t>(folder / (std::to_string(trial) + ".mic.i16"));
    const std::vector<int16_t> far_all = read_raw<int16_t>(folder / (std::to_string(trial) + ".far.i16"));
    // The far side as it was sent: blocks of 480 samples, the one at sample i stamped 50 s + i / 16000.
    std::vector<std::pair<double, Block>> far;
    for (std::size_t i = 0; i + 480 <= far_all.size(); i += 480)
      far.emplace_back(50.0 + double(i) / 16000, Block(far_all.begin() + std::ptrdiff_t(i), far_all.begin() + std::ptrdiff_t(i + 480)));
    const double score = heard_in(mic, trials[trial]["start"].get<double>(), far);
    std::printf("trial %zu: echo mix %.1f, %zu samples: score %.2f\n", trial, trials[trial]["mix"].get<double>(), mic.size(), score);
    EXPECT_DOUBLE_EQ(score, trials[trial]["want"].get<double>()) << "trial " << trial;
  }
}

}  // namespace
}  // namespace vorlang
