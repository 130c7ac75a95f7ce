// The whole own-speech path on a virtual clock: a spoken output in test mode registers its
// clip, the fake computer-audio source hears it come back delayed and attenuated over the
// other party's voice, and its real filter takes the echo out and keeps the other party.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/testing/eventually.h"
#include "support/testing/manual_clock.h"
#include "support/testing/temp_dir.h"
#include "vorlang/audio/fake_computer_audio.h"
#include "vorlang/audio/device/testing/fake_backend.h"
#include "vorlang/output/output.h"
#include "vorlang/output/tests/test_speech.h"

namespace vorlang {
namespace {

using support::testing::ManualClock;

double energy_between(const std::vector<TimedBlock>& blocks, double from, double to) {
  double sum = 0.0;
  for (const TimedBlock& b : blocks) {
    if (b.time < from || b.time + 0.03 > to) continue;
    for (int16_t v : b.block) sum += double(v) * v;
  }
  return sum;
}

double rms_between(const std::vector<TimedBlock>& blocks, double from, double to) {
  double sum = 0.0;
  std::size_t n = 0;
  for (const TimedBlock& b : blocks) {
    if (b.time < from || b.time + 0.03 > to) continue;
    for (int16_t v : b.block) sum += double(v) * v;
    n += b.block.size();
  }
  return n ? std::sqrt(sum / double(n)) : -1.0;
}

TEST(EndToEnd, TheFakeComputerAudioWithTheRealFilterDropsOurVoiceAndKeepsTheOtherParty) {
  support::testing::TempDir dir;
  // The other party: silence, a sentence from 0.3 s on, then silence while our clip comes back.
  const std::vector<float> other = testing::speech("de", "Guten Morgen, wie war die Reise gestern?");
  std::vector<float> party(std::size_t(48000 * 0.3), 0.0f);
  party.insert(party.end(), other.begin(), other.end());
  const double other_end = 0.3 + double(other.size()) / 48000;
  std::vector<float> party_scaled(party.size());
  for (std::size_t i = 0; i < party.size(); ++i) party_scaled[i] = party[i] * 0.5f;
  support::write_file_atomic(dir / "party.wav", said_wav(party_scaled, 48000));

  auto clock = std::make_shared<ManualClock>(1000.0);
  auto rendered = std::make_shared<Rendered>();
  FakeComputerAudio source((dir / "party.wav").string(), *rendered, clock,
                           [](const std::string&) -> std::optional<std::string> { return std::nullopt; });
  source.open();
  testing::FakeBackend backend;
  Output out({.device = "Speakers", .lang = "en", .fake_dir = dir.path()}, std::make_shared<Voices>(), rendered,
             backend, clock);

  const double said_at = 1000.0 + other_end + 0.5;
  clock->run_until(said_at);
  out.say("Good morning, the trip was long but pleasant.");
  ASSERT_TRUE(support::testing::eventually([&] { return rendered->seq() > 0; }, std::chrono::seconds(30)))
      << "the output registered no clip";
  ASSERT_EQ(rendered->seq(), 1u);
  const RenderedClip clip = rendered->since(0)[0];
  const double clip_s = double(clip.samples.size()) / 48000;
  for (double t = said_at; t < clip.start + clip_s + 3.0; t += 0.1) clock->run_until(t);

  std::vector<TimedBlock> blocks;
  while (auto item = source.frames()->try_get()) blocks.push_back(std::get<TimedBlock>(*item));
  clock->release();
  source.close();

  const double echo_from = clip.start + 0.137;
  const double echo_rms = 0.6 * std::sqrt(testing::energy(clip.samples.data(), clip.samples.size()) / clip.samples.size());
  const double left = rms_between(blocks, echo_from + 0.05, echo_from + clip_s - 0.05);
  // The other party's whole sentence, with the silence around it (the capture's times jitter).
  const double party_in = 0.25 * 32768.0 * 32768.0 * testing::energy(other.data(), other.size());
  const double party_out = energy_between(blocks, 1000.0, 1000.0 + other_end + 0.2);
  std::printf("echo RMS %.0f, left %.1f (%.1f dB); other party kept %.1f%%\n", echo_rms, left,
              20 * std::log10(std::max(left, 1e-3) / echo_rms), 100 * party_out / party_in);
  ASSERT_GE(left, 0.0) << "no block of the echo's span came out";
  EXPECT_LT(left, echo_rms * 0.03);  // at least 30 dB down
  EXPECT_NEAR(party_out, party_in, party_in * 0.05);
  // The player registers the clip before it writes the test-mode file, so give the write time to land.
  const auto said = dir / "said-en-001.wav";
  EXPECT_TRUE(support::testing::eventually([&] { return std::filesystem::exists(said); }, std::chrono::seconds(60)));
}

}  // namespace
}  // namespace vorlang
