// The audio library as the sources and device functions see it: host APIs, devices and
// input streams. The process-wide PortAudio owner implements it; tests use fakes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vorlang/audio/audio_source.h"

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

// Receives one block of mono 16-bit samples on the library's callback thread.
using InputCallback = std::function<void(const int16_t* samples, std::size_t count)>;

class InputStream {
 public:
  virtual ~InputStream() = default;
  // Throws AudioError with the library's text.
  virtual void start() = 0;
  // Stops at once, dropping pending audio, and releases the stream. Errors are ignored.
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
  // A mono signed 16-bit callback input stream on `device` (none: the default input).
  virtual std::unique_ptr<InputStream> open_input(std::optional<int> device, int rate, std::size_t frames_per_block,
                                                  InputCallback callback) = 0;
  // Terminates and initialises the library again so devices are listed afresh; every stream
  // open at that moment is closed first. Errors are ignored.
  virtual void reinitialize() noexcept = 0;
};

// The one owner of PortAudio in this process: it serialises open, close and re-initialisation,
// so that re-initialising for one input never leaves another input's stream dangling.
AudioBackend& portaudio();

}  // namespace vorlang
