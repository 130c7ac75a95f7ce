// Players on real PortAudio streams: ALSA's null device and a JACK server with its dummy
// driver. A re-initialisation for a microphone and a device that vanishes both end the text
// being spoken with an error, never hang the player, and leave it ready for the next text.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "support/testing/eventually.h"
#include "support/testing/log_capture.h"
#include "vorlang/audio/device/testing/jack_server.h"
#include "vorlang/output/output.h"
#include "vorlang/output/tests/fake_voices.h"

namespace vorlang {
namespace {

using Seconds = std::chrono::duration<double>;
using support::testing::eventually;

// The process's PortAudio, counting the output streams that have started playing, so a test can
// wait for playback to be under way before it pulls the device away.
class StartedOutputs : public AudioBackend {
 public:
  int started() const { return started_; }

  std::vector<HostApiInfo> host_apis() override { return portaudio().host_apis(); }
  std::vector<AudioDeviceInfo> devices() override { return portaudio().devices(); }
  int default_input_device() override { return portaudio().default_input_device(); }
  int default_output_device() override { return portaudio().default_output_device(); }
  std::unique_ptr<InputStream> open_input(std::optional<int> device, int rate, std::size_t frames_per_block,
                                          InputCallback callback) override {
    return portaudio().open_input(device, rate, frames_per_block, std::move(callback));
  }
  std::unique_ptr<OutputStream> open_output(std::optional<int> device, int rate, std::vector<float> samples) override {
    auto stream = portaudio().open_output(device, rate, std::move(samples));
    ++started_;  // the stream is open and started
    return stream;
  }
  void reinitialize() noexcept override { portaudio().reinitialize(); }

 private:
  std::atomic<int> started_{0};
};

// Never destroyed: a playback stuck on a vanished device may outlive its test.
StartedOutputs& started_outputs() {
  static auto* outputs = new StartedOutputs();
  return *outputs;
}

class Players : public testing::JackSuite {
 protected:
  // An output whose voice speaks `seconds` of a quiet tone at 48000 Hz.
  static std::unique_ptr<Output> player(const std::string& device, double seconds) {
    auto voices = std::make_shared<Voices>(std::make_shared<testing::FakePlatform>(
        std::set<std::string>{"en"}, std::vector<float>(std::size_t(48000 * seconds), 0.05f), 48000));
    return std::make_unique<Output>(OutputConfig{.device = device, .lang = "en"}, voices, nullptr, started_outputs());
  }

  // Says `text` and waits until its playback has started; false if it never did.
  static bool say_and_wait_for_playback(Output& out, const std::string& text) {
    const int before = started_outputs().started();
    out.say(text);
    return eventually([&] { return started_outputs().started() > before; }, std::chrono::seconds(30));
  }

  // Waits until the output has spoken everything queued; the seconds it took, or -1 after
  // `limit`, a bound that tells a hung player from a slow one.
  static double finish(const Output& out, double limit) {
    const auto start = std::chrono::steady_clock::now();
    const auto limit_ms = std::chrono::milliseconds(static_cast<int64_t>(limit * 1000));
    if (!eventually([&] { return out.unfinished() == 0; }, limit_ms)) return -1.0;
    return Seconds(std::chrono::steady_clock::now() - start).count();
  }
};

TEST_F(Players, PlayOnTheAlsaNullDeviceAndOnJack) {
  support::testing::LogCapture log;
  auto null_out = player("", 0.5);  // the default output: ALSA's null device
  null_out->say("one");
  ASSERT_GE(finish(*null_out, 60.0), 0.0);
  EXPECT_EQ(null_out->intervals().size(), 1u);

  auto jack_out = player(std::to_string(*output_), 0.5);
  jack_out->say("two");
  const double took = finish(*jack_out, 60.0);
  EXPECT_GE(took, 0.45);  // the dummy driver plays in real time
  ASSERT_EQ(jack_out->intervals().size(), 1u);
  EXPECT_FALSE(log.contains("speaking failed")) << log.text();
}

TEST_F(Players, AMicrophoneReopenEndsTheTextNotThePlayer) {
  support::testing::LogCapture log;
  auto out = player(std::to_string(*output_), 3.0);
  ASSERT_TRUE(say_and_wait_for_playback(*out, "long")) << "the playback never started";
  portaudio().reinitialize();  // what a microphone's reset does
  ASSERT_GE(finish(*out, 60.0), 0.0) << "the player hung";
  // The text ended with the stream's error, not after its three seconds: no play interval.
  EXPECT_TRUE(log.contains("speaking failed (" + std::to_string(*output_) + "): the output stream was closed"))
      << log.text();
  EXPECT_TRUE(out->intervals().empty());
  ASSERT_TRUE(testing::wait_for_jack_device("output"));
  auto next = player(std::to_string(*output_), 0.3);
  next->say("again");
  ASSERT_GE(finish(*next, 60.0), 0.25);
  EXPECT_EQ(next->intervals().size(), 1u);
}

// Last in this file: it ends the JACK server.
TEST_F(Players, AVanishedDeviceNeverHangsItsPlayer) {
  support::testing::LogCapture log;
  auto out = player(std::to_string(*output_), 2.0);
  ASSERT_TRUE(say_and_wait_for_playback(*out, "cut off")) << "the playback never started";
  server_->stop();
  // The clip's length plus the player's deadline, and slack only a hang uses up.
  ASSERT_GE(finish(*out, 2.0 + Output::PLAY_DEADLINE_S + 30.0), 0.0) << "the player hung";
  EXPECT_TRUE(log.contains("speaking failed")) << log.text();
  out->say("after");
  ASSERT_GE(finish(*out, 0.3 + Output::PLAY_DEADLINE_S + 30.0), 0.0) << "the player hung on the next text";
}

}  // namespace
}  // namespace vorlang
