// Real streams through PortAudio: a JACK server with its dummy driver (no sound card),
// started by this test under a server name of its own.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/testing/temp_dir.h"
#include "support/thread.h"
#include "vorlang/audio/device/devices.h"
#include "vorlang/audio/mic_source.h"

extern char** environ;

namespace vorlang {
namespace {

constexpr const char* JACKD = "/usr/bin/jackd";

class JackServer {
 public:
  // Starts jackd with the dummy driver at `rate`; returns false when it cannot be started.
  bool start(int rate) {
    const std::string rate_text = std::to_string(rate);
    std::vector<std::string> args = {JACKD, "--no-realtime", "-d", "dummy", "-r", rate_text, "-p", "480", "-C", "2", "-P", "2"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const int error = posix_spawn(&pid_, JACKD, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) pid_ = 0;
    return error == 0;
  }
  ~JackServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
  }

 private:
  pid_t pid_ = 0;
};

// The index of the JACK device with channels of `kind`, waiting for the server to come up.
std::optional<int> wait_for_jack_device(const std::string& kind = "input") {
  for (int attempt = 0; attempt < 50; ++attempt) {
    portaudio().reinitialize();
    try {
      const auto apis = portaudio().host_apis();
      const auto devices = portaudio().devices();
      for (std::size_t i = 0; i < devices.size(); ++i) {
        const auto& d = devices[i];
        const int channels = kind == "input" ? d.max_input_channels : d.max_output_channels;
        if (channels > 0 && apis.at(d.hostapi).name.find("JACK") != std::string::npos) return int(i);
      }
    } catch (const AudioError&) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return std::nullopt;
}

int count_blocks(FrameQueue& frames, std::size_t size, double seconds) {
  int count = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (auto item = frames.get(std::chrono::milliseconds(50))) {
      EXPECT_EQ(std::get<Block>(*item).size(), size);
      ++count;
    }
  }
  return count;
}

// One JACK server for every test of this file; the process keeps PortAudio to itself.
class JackStreams : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!std::filesystem::exists(JACKD)) return;
    home_ = new support::testing::TempDir();
    // No sound card is touched: ALSA's default is a null device, and the JACK server is ours alone.
    std::ofstream(*home_ / ".asoundrc") << "pcm.!default { type null }\nctl.!default { type hw card 0 }\n";
    setenv("HOME", home_->path().c_str(), 1);
    setenv("JACK_DEFAULT_SERVER", ("vorlang-test-" + std::to_string(getpid())).c_str(), 1);
    setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);
    setenv("JACK_NO_START_SERVER", "1", 1);
    server_ = new JackServer();
    if (server_->start(48000)) {
      input_ = wait_for_jack_device("input");
      output_ = wait_for_jack_device("output");
    }
  }
  static void TearDownTestSuite() {
    delete server_;
    delete home_;
  }
  void SetUp() override {
    if (!std::filesystem::exists(JACKD)) GTEST_SKIP() << "jackd2 is not installed";
    ASSERT_TRUE(input_ && output_) << "the JACK server did not come up";
  }

  static inline support::testing::TempDir* home_ = nullptr;
  static inline JackServer* server_ = nullptr;
  static inline std::optional<int> input_;
  static inline std::optional<int> output_;
};

TEST_F(JackStreams, Microphone) {
  const std::string name = mic_name(input_);

  MicSource mic(name);
  EXPECT_EQ(mic.name(), name);
  EXPECT_EQ(mic.open(), 48000);
  EXPECT_GE(count_blocks(*mic.frames(), 1440, 0.5), 3);
  mic.close();
  mic.close();

  // Re-initialising while a stream is open closes it without leaving a dangling handle.
  MicSource other(std::to_string(*input_));
  EXPECT_EQ(other.open(), 48000);
  mic.reset();
  other.close();
  ASSERT_TRUE(wait_for_jack_device());
  EXPECT_EQ(mic.open(), 48000);
  count_blocks(*mic.frames(), 1440, 0.1);
  EXPECT_GE(count_blocks(*mic.frames(), 1440, 0.3), 2);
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
    EXPECT_GE(took, 0.25) << round;
    EXPECT_LT(took, 2.5) << round;
  }
  play_clip(portaudio(), std::nullopt, 48000, {});  // nothing to play returns at once
  EXPECT_THROW(play_clip(portaudio(), 9999, 48000, clip), AudioError);
}

TEST_F(JackStreams, ReinitialisingCutsAPlaybackShortWithAnError) {
  auto stream = portaudio().open_output(output_, 48000, std::vector<float>(48000 * 5, 0.1f));
  std::thread resetter = support::start_thread("resetter", [] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    portaudio().reinitialize();
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(stream->wait(), AudioError);
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 2.0);
  resetter.join();
  stream->abort_and_close();  // a no-op after the re-initialisation
  ASSERT_TRUE(wait_for_jack_device("output"));
}

}  // namespace
}  // namespace vorlang
