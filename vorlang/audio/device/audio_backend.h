// The audio library as sources, outputs and device lists see it: host APIs, devices, and
// input and output streams. The process-wide PortAudio owner implements it; tests use fakes.
//
//   auto mic = portaudio().open_input(device, 48000, 1440, [&](const int16_t* x, std::size_t n) { ... });
//   play_clip(portaudio(), std::nullopt, 24000, samples);  // returns once the clip has played
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vorlang/audio/device/audio_error.h"

namespace vorlang {

struct HostApiInfo {
  std::string name;
};

struct AudioDeviceInfo {
  std::string name;
  int hostapi = 0;
  int max_input_channels = 0;
  int max_output_channels = 0;
};

// Receives one block of mono 16-bit samples, in stream order, on the stream's delivery thread
// (never on the audio library's own thread, so it may allocate and wait).
using InputCallback = std::function<void(const int16_t* samples, std::size_t count)>;

class InputStream {
 public:
  virtual ~InputStream() = default;
  // Stops at once, dropping pending audio, and releases the stream. Errors are ignored.
  virtual void abort_and_close() noexcept = 0;
};

class OutputStream {
 public:
  virtual ~OutputStream() = default;
  // Returns once every sample has been played. Throws AudioError when the stream was closed
  // first (a re-initialisation) or the device stopped consuming.
  virtual void wait() = 0;
  // Stops at once and releases the stream. Errors are ignored.
  virtual void abort_and_close() noexcept = 0;
};

class AudioBackend {
 public:
  virtual ~AudioBackend() = default;
  // Every query throws AudioError with the library's text when the library fails.
  virtual std::vector<HostApiInfo> host_apis() = 0;
  virtual std::vector<AudioDeviceInfo> devices() = 0;
  virtual int default_input_device() = 0;
  virtual int default_output_device() = 0;
  // Opens and starts a mono signed 16-bit input stream on `device` (none: the default input),
  // in one step that no re-initialisation can split. Throws AudioError with the library's text.
  virtual std::unique_ptr<InputStream> open_input(std::optional<int> device, int rate, std::size_t frames_per_block,
                                                  InputCallback callback) = 0;
  // Opens and starts a mono 32-bit float output stream on `device` (none: the default output)
  // that plays `samples` at `rate` once and then falls silent. Throws AudioError.
  virtual std::unique_ptr<OutputStream> open_output(std::optional<int> device, int rate,
                                                    std::vector<float> samples) = 0;
  // Terminates and initialises the library again so devices are listed afresh; every stream
  // open at that moment is closed first. Gives up after a short wait (devices are not re-read)
  // while a stream of a vanished device is still being closed. Errors are ignored.
  virtual void reinitialize() noexcept = 0;
};

// Plays `samples` on `device` and returns once they have been played.
void play_clip(AudioBackend& backend, std::optional<int> device, int rate, std::vector<float> samples);

// The one owner of PortAudio in this process: it serialises open, close and re-initialisation,
// so that re-initialising for one input never leaves another stream dangling. A stream's abort
// alone runs outside that order: on a vanished device it can wait for minutes, and only the
// stream's own closer waits with it.
AudioBackend& portaudio();

}  // namespace vorlang
