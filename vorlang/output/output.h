// One place where translations are spoken: an output device and the language spoken on it.
// Texts queue up and a player thread ("say-" and the language) speaks them one after another:
// voice, synthesis, registration in the ring of rendered clips when a computer-audio capture
// hears the device, playback, and a note of when it was speaking.
//
//   auto out = std::make_shared<Output>(OutputConfig{.device = "", .lang = "es"}, voices, rendered);
//   out->say("Hola");                     // returns at once
//   if (out->playing_at(phrase_end)) ...  // the phrase may be our own voice
//   out->close();                         // speaks what is queued, then the thread ends
//
// Thread-safe. The player thread owns the output's state jointly, so an output may be dropped
// while it still speaks its queue.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/clock.h"
#include "vorlang/audio/device/audio_backend.h"
#include "vorlang/output/rendered.h"
#include "vorlang/output/voices.h"

namespace vorlang {

struct OutputConfig {
  std::string device;  // as the settings name it; empty: the system's default output
  std::string lang;    // language code spoken here
  bool audible = false;  // its sound reaches the microphones (read by the pipeline only)
  // Test mode: clips are written here as said-<lang>-NNN.wav instead of being played.
  std::optional<std::filesystem::path> fake_dir;
};

class Output {
 public:
  // An output counts as speaking until this long after a clip's computed end, and a play
  // interval ends this long after playback really ended.
  static constexpr double TAIL_S = 0.3;
  // Play intervals kept.
  static constexpr std::size_t INTERVALS = 50;
  // How long past a clip's length the player waits for its playback before it gives the text
  // up (the audio layer itself gives up on a silent device after two seconds).
  static constexpr double PLAY_DEADLINE_S = 5.0;

  // `rendered` null: clips are neither resampled nor registered. Starts the player thread.
  Output(OutputConfig config, std::shared_ptr<Voices> voices, std::shared_ptr<Rendered> rendered = nullptr,
         AudioBackend& backend = portaudio(), std::shared_ptr<support::Clock> clock = support::system_clock());
  // Closes without waiting: the player ends after the texts already queued.
  ~Output();

  const std::string& device() const;
  const std::string& lang() const;
  bool audible() const;

  // Queues a text; never waits.
  void say(std::string text);
  // Queues the end: texts said after it are never spoken.
  void close();

  // True when `t` (wall-clock seconds) lies within the clip being played, from its start to
  // its computed end plus TAIL_S, or inside a recorded play interval. A time before the
  // current clip began does not count: a phrase that ended just before a translation started
  // is a real phrase.
  bool playing_at(double t) const;

  // For tests and diagnostics: texts queued or being spoken, clips written in test mode, the
  // recorded intervals, and whether the player thread has ended.
  std::size_t unfinished() const;
  int said() const;
  std::vector<std::pair<double, double>> intervals() const;
  bool ended() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// The test-mode file name of the `number`th clip: said-es-001.wav.
std::string said_file_name(const std::string& lang, int number);

// The bytes of a mono 16-bit WAV file of `samples` (clipped to -1 ... 1, times 32767, cut
// toward zero) at `rate`.
std::string said_wav(const std::vector<float>& samples, int rate);

}  // namespace vorlang
