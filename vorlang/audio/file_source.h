// A test file played in real time in place of a microphone: one 30 ms block at 48000 Hz every
// 30 ms, then silence (or the file again with RIRAZOZADEZ_FAKE_LOOP=1); RIRAZOZADEZ_FAKE_STALL
// "start:length" makes it stop delivering once, as a microphone that falls silent, and
// RIRAZOZADEZ_FAKE_HOLD names a file while which exists it delivers nothing (a test says when
// the microphone falls silent and when it comes back).
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "vorlang/audio/audio_source.h"
#include "support/clock.h"
#include "vorlang/config/frame_queue.h"
#include "vorlang/config/constants.h"

namespace vorlang {

class FileSource : public AudioSource {
 public:
  // Reads the two environment variables through `env`; does not touch the file. Throws
  // std::invalid_argument for a malformed stall value.
  explicit FileSource(std::string path, std::shared_ptr<support::Clock> clock = support::system_clock(),
                      const EnvReader& env = process_env_reader());
  ~FileSource() override;

  std::string kind() const override { return "fake"; }
  int rate() const override;
  int open() override;
  std::string name() override;
  void close() noexcept override;
  void reset() noexcept override {}

  bool running() const;
  std::optional<std::pair<double, double>> stall() const;
  bool loop() const;

  // Shared with the feeder thread.
  struct State;

 private:
  std::shared_ptr<State> state_;
  bool started_ = false;
};

}  // namespace vorlang
