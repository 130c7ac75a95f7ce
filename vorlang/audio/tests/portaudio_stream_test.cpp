// Real streams through PortAudio: a JACK server with its dummy driver (no sound card),
// started by this test under a server name of its own.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "support/thread.h"
#include "vorlang/audio/device/devices.h"
#include "vorlang/audio/mic_source.h"
#include "vorlang/audio/device/testing/jack_server.h"

namespace vorlang {
namespace {

// Waits until `wanted` blocks of `size` samples have come, or until a limit only a stopped
// stream reaches; answers how many came.
int wait_for_blocks(FrameQueue& frames, std::size_t size, int wanted) {
  int count = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (count < wanted && std::chrono::steady_clock::now() < end) {
    if (auto item = frames.get(std::chrono::milliseconds(50))) {
      EXPECT_EQ(std::get<Block>(*item).size(), size);
      ++count;
    }
  }
  return count;
}

// Drops what a closed stream left in its queue, so that later blocks are the next stream's.
void drain(FrameQueue& frames) {
  while (frames.try_get()) {
  }
}

using testing::JackSuite;
using testing::wait_for_jack_device;

class JackStreams : public JackSuite {};

TEST_F(JackStreams, Microphone) {
  const std::string name = mic_name(input_);

  MicSource mic(name);
  EXPECT_EQ(mic.name(), name);
  EXPECT_EQ(mic.open(), 48000);
  EXPECT_EQ(wait_for_blocks(*mic.frames(), 1440, 3), 3);
  mic.close();
  mic.close();
  drain(*mic.frames());

  // Re-initialising while a stream is open closes it without leaving a dangling handle.
  MicSource other(std::to_string(*input_));
  EXPECT_EQ(other.open(), 48000);
  mic.reset();
  other.close();
  ASSERT_TRUE(wait_for_jack_device());
  EXPECT_EQ(mic.open(), 48000);
  EXPECT_EQ(wait_for_blocks(*mic.frames(), 1440, 2), 2);
  mic.close();
}

TEST_F(JackStreams, ResetOfAnotherInputNeverSplitsOpenAndStart) {
  MicSource mic(std::to_string(*input_));
  MicSource other(std::to_string(*input_));
  std::atomic<bool> done{false};
  std::thread resetter = support::start_thread("resetter", [&] {
    while (!done) other.reset();
  });
  for (int attempt = 0; attempt < 8; ++attempt) {
    int rate = 0;
    try {
      rate = mic.open();
    } catch (const AudioError& error) {
      ADD_FAILURE() << error.what();
    }
    EXPECT_EQ(rate, 48000) << "attempt " << attempt;
    mic.close();
  }
  done = true;
  resetter.join();
  ASSERT_TRUE(wait_for_jack_device());
}

TEST_F(JackStreams, OutputPlaysTheWholeClip) {
  EXPECT_FALSE(output_devices().empty());
  const std::vector<float> clip(48000 * 3 / 10, 0.25f);  // 0.3 s
  for (int round = 0; round < 2; ++round) {  // a played stream is released: the next one opens
    const auto start = std::chrono::steady_clock::now();
    play_clip(portaudio(), output_, 48000, clip);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(took, 0.25) << round;  // the dummy driver plays in real time
    EXPECT_LT(took, 30.0) << round;
  }
  play_clip(portaudio(), std::nullopt, 48000, {});  // nothing to play returns at once
  EXPECT_THROW(play_clip(portaudio(), 9999, 48000, clip), AudioError);
}

TEST_F(JackStreams, ReinitialisingCutsAPlaybackShortWithAnError) {
  // A clip far longer than any busy machine's delay, so that only the cut ends the wait early.
  auto stream = portaudio().open_output(output_, 48000, std::vector<float>(48000 * 60, 0.1f));
  std::thread resetter = support::start_thread("resetter", [] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    portaudio().reinitialize();
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(stream->wait(), AudioError);
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 30.0);
  resetter.join();
  stream->abort_and_close();  // a no-op after the re-initialisation
  ASSERT_TRUE(wait_for_jack_device("output"));
}

// Last in this file: it ends the JACK server.
TEST_F(JackStreams, AVanishedDeviceStallsOnlyTheCloseOfItsStream) {
  std::shared_ptr<OutputStream> stream = portaudio().open_output(output_, 48000, std::vector<float>(48000 * 5, 0.1f));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  server_->stop();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the library hears of it
  // The abort may wait for minutes inside the library; the closer is left to it.
  support::start_background("closer", [stream] { stream->abort_and_close(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const auto seconds = [](auto body) {
    const auto start = std::chrono::steady_clock::now();
    body();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  // The limits are far below the stalled close's minutes and far above a busy machine's delays.
  EXPECT_LT(seconds([] { input_devices(); }), 15.0);
  EXPECT_LT(seconds([] { EXPECT_FALSE(output_devices().empty()); }), 15.0);
  // Another stream opens, plays and closes: on the default output, ALSA's null device.
  EXPECT_LT(seconds([] { play_clip(portaudio(), std::nullopt, 48000, std::vector<float>(4800, 0.1f)); }), 15.0);
  // A microphone's reset waits a bounded time for the stream being closed; lists still work.
  EXPECT_LT(seconds([] { portaudio().reinitialize(); }), 15.0);
  EXPECT_LT(seconds([] { EXPECT_FALSE(output_devices().empty()); }), 15.0);
}

}  // namespace
}  // namespace vorlang
