// One real stream through PortAudio: a JACK server with its dummy driver (no sound card),
// started by this test under a server name of its own.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/testing_temp_dir.h"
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

// The index of the JACK device that has inputs, waiting for the server to come up.
std::optional<int> wait_for_jack_device() {
  for (int attempt = 0; attempt < 50; ++attempt) {
    portaudio().reinitialize();
    try {
      const auto apis = portaudio().host_apis();
      const auto devices = portaudio().devices();
      for (std::size_t i = 0; i < devices.size(); ++i) {
        const auto& d = devices[i];
        if (d.max_input_channels > 0 && apis.at(d.hostapi).name.find("JACK") != std::string::npos) return int(i);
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

TEST(PortAudioStream, MicrophoneOnAJackDummyServer) {
  if (!std::filesystem::exists(JACKD)) GTEST_SKIP() << "jackd2 is not installed";
  support::testing::TempDir home;
  // No sound card is touched: ALSA's default is a null device, and the JACK server is ours alone.
  std::ofstream(home / ".asoundrc") << "pcm.!default { type null }\nctl.!default { type hw card 0 }\n";
  setenv("HOME", home.path().c_str(), 1);
  setenv("JACK_DEFAULT_SERVER", ("vorlang-test-" + std::to_string(getpid())).c_str(), 1);
  setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);
  setenv("JACK_NO_START_SERVER", "1", 1);

  JackServer server;
  ASSERT_TRUE(server.start(48000));
  const std::optional<int> device = wait_for_jack_device();
  ASSERT_TRUE(device) << "the JACK server did not come up";
  const std::string name = mic_name(device);

  MicSource mic(name);
  EXPECT_EQ(mic.name(), name);
  EXPECT_EQ(mic.open(), 48000);
  EXPECT_GE(count_blocks(*mic.frames(), 1440, 0.5), 3);
  mic.close();
  mic.close();

  // Re-initialising while a stream is open closes it without leaving a dangling handle.
  MicSource other(std::to_string(*device));
  EXPECT_EQ(other.open(), 48000);
  mic.reset();
  other.close();
  ASSERT_TRUE(wait_for_jack_device());
  EXPECT_EQ(mic.open(), 48000);
  count_blocks(*mic.frames(), 1440, 0.1);
  EXPECT_GE(count_blocks(*mic.frames(), 1440, 0.3), 2);
  mic.close();
}

}  // namespace
}  // namespace vorlang
