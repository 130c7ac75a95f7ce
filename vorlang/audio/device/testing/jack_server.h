// A JACK server with its dummy driver (no sound card) for tests of real PortAudio streams,
// under a server name of its own, with ALSA's default turned into a null device.
//
//   class MyStreams : public JackSuite {};  // SetUpTestSuite starts it once for the file
//   TEST_F(MyStreams, Plays) { play_clip(portaudio(), output_, 48000, clip); }
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/testing/temp_dir.h"
#include "vorlang/audio/device/audio_backend.h"

extern char** environ;

namespace vorlang::testing {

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
  // Ends the server at once, as when a device vanishes.
  void stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
      pid_ = 0;
    }
  }
  ~JackServer() { stop(); }

 private:
  pid_t pid_ = 0;
};

// How long the server may take to come up, or to serve new clients again after a storm of
// re-initialisations: on a loaded machine a client's open can time out inside libjack.
constexpr auto JACK_WAIT = std::chrono::seconds(30);

// The index of the JACK device with channels of `kind`, waiting for the server to come up.
inline std::optional<int> wait_for_jack_device(const std::string& kind = "input") {
  const auto deadline = std::chrono::steady_clock::now() + JACK_WAIT;
  while (std::chrono::steady_clock::now() < deadline) {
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

// One JACK server for every test of a file; the process keeps PortAudio to itself.
class JackSuite : public ::testing::Test {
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

}  // namespace vorlang::testing
