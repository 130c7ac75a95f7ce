// A microphone read through a callback stream of the audio library: 48000 Hz when the device
// allows it, else 16000 Hz.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "vorlang/audio/audio_source.h"
#include "vorlang/audio/device/audio_backend.h"
#include "vorlang/audio/device/devices.h"
#include "vorlang/audio/dsp/constants.h"

namespace vorlang {

class MicSource : public AudioSource {
 public:
  // `device`: a device name, an index in digits, or empty for the default input. Touches no device.
  explicit MicSource(std::string device, AudioBackend& backend = portaudio(), platforms::Platform platform = platforms::PLATFORM);
  ~MicSource() override;

  std::string kind() const override { return "mic"; }
  int rate() const override { return rate_.load(); }
  int open() override;
  std::string name() override;
  void close() noexcept override;
  void reset() noexcept override;

  const std::string& device() const { return device_; }

 private:
  std::string device_;
  AudioBackend& backend_;
  platforms::Platform platform_;
  std::atomic<int> rate_{MIC_RATE};
  std::mutex stream_mutex_;  // open, close and reset may come from the main and the audio-loop thread
  std::unique_ptr<InputStream> stream_;
};

}  // namespace vorlang
