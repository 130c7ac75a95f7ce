// A stand-in for computer audio that needs no capture component: it plays a file in real time
// as the other party and adds a delayed, attenuated echo of every clip the application speaks
// (RIRAZOZADEZ_FAKE_ECHO "delay:gain", default 0.137:0.6). RIRAZOZADEZ_FAKE_COMPUTER_STALL
// "start:length" simulates one stall of the capture.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "vorlang/audio/computer_audio.h"
#include "vorlang/config/constants.h"

namespace vorlang {

// The jitter of the fake capture's times: a fixed-seed generator, the same sequence every run.
class Jitter {
 public:
  Jitter() : generator_(7) {}
  // Uniform in [-0.015, 0.005) seconds.
  double next() { return -0.015 + 0.020 * (static_cast<double>(generator_()) / 4294967296.0); }

 private:
  std::mt19937 generator_;
};

class FakeComputerAudio : public ComputerAudio {
 public:
  // Reads the echo and stall settings through `env`. Throws std::invalid_argument for a
  // malformed one.
  FakeComputerAudio(std::string path, Rendered& rendered,
                    std::shared_ptr<support::Clock> clock = support::system_clock(),
                    const EnvReader& env = process_env_reader());
  ~FakeComputerAudio() override;

  std::string kind() const override { return "fake"; }
  int open() override;
  std::string name() override;
  void close() noexcept override;
  bool same_device(const std::string&) override { return true; }

  double delay() const { return delay_; }
  double gain() const { return gain_; }
  std::optional<std::pair<double, double>> stall() const { return stall_; }
  bool running() const { return running_; }

 private:
  void play();

  std::string path_;
  bool started_ = false;
  std::atomic<bool> running_{false};
  std::shared_ptr<std::atomic<bool>> stopped_ = std::make_shared<std::atomic<bool>>(false);
  double delay_ = 0.137;
  double gain_ = 0.6;
  std::optional<std::pair<double, double>> stall_;
  Jitter jitter_;
  std::vector<float> audio_;
  std::thread thread_;
};

}  // namespace vorlang
