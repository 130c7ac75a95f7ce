#include <portaudio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>

#include "vorlang/audio/device/audio_backend.h"
#include "vorlang/audio/device/block_delivery.h"

namespace vorlang {

namespace {

// Blocks the input ring holds before the delivery thread must have taken some: about 3.8 s
// at 30 ms a block.
constexpr std::size_t INPUT_RING_BLOCKS = 128;
// How often a waiting player looks at its stream, and how long past the clip's length it waits.
constexpr auto PLAY_POLL = std::chrono::milliseconds(10);
constexpr double PLAY_GRACE_S = 2.0;

// The audio thread's whole work for an input: one copy into the ring.
int on_input(const void* input, void*, unsigned long frames, const PaStreamCallbackTimeInfo*, PaStreamCallbackFlags,
             void* user) noexcept {
  if (input != nullptr) static_cast<BlockDelivery*>(user)->push(static_cast<const int16_t*>(input), frames);
  return paContinue;
}

// A clip being played: the samples, how far the audio thread has copied, and whether the
// stream has finished.
struct Playback {
  std::vector<float> samples;
  std::atomic<std::size_t> position{0};
  std::atomic<bool> finished{false};
};

int on_output(const void*, void* output, unsigned long frames, const PaStreamCallbackTimeInfo*, PaStreamCallbackFlags,
              void* user) noexcept {
  auto* playback = static_cast<Playback*>(user);
  auto* out = static_cast<float*>(output);
  const std::size_t position = playback->position.load(std::memory_order_relaxed);
  const std::size_t count = std::min<std::size_t>(frames, playback->samples.size() - position);
  std::copy_n(playback->samples.data() + position, count, out);
  std::fill_n(out + count, frames - count, 0.0f);
  playback->position.store(position + count, std::memory_order_release);
  return position + count < playback->samples.size() ? paContinue : paComplete;
}

void on_finished(void* user) noexcept { static_cast<Playback*>(user)->finished.store(true, std::memory_order_release); }

class PortAudioOwner final : public AudioBackend {
 public:
  PortAudioOwner() { init_error_ = Pa_Initialize(); }

  std::vector<HostApiInfo> host_apis() override {
    std::lock_guard lock(mutex_);
    check_initialized();
    const PaHostApiIndex count = Pa_GetHostApiCount();
    if (count < 0) throw AudioError(Pa_GetErrorText(count));
    std::vector<HostApiInfo> apis;
    for (PaHostApiIndex i = 0; i < count; ++i) {
      const PaHostApiInfo* info = Pa_GetHostApiInfo(i);
      apis.push_back({info && info->name ? info->name : ""});
    }
    return apis;
  }

  std::vector<AudioDeviceInfo> devices() override {
    std::lock_guard lock(mutex_);
    check_initialized();
    const PaDeviceIndex count = Pa_GetDeviceCount();
    if (count < 0) throw AudioError(Pa_GetErrorText(count));
    std::vector<AudioDeviceInfo> list;
    for (PaDeviceIndex i = 0; i < count; ++i) {
      const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
      if (info == nullptr) throw AudioError("Invalid device");
      list.push_back({info->name ? info->name : "", info->hostApi, info->maxInputChannels, info->maxOutputChannels});
    }
    return list;
  }

  int default_input_device() override {
    std::lock_guard lock(mutex_);
    check_initialized();
    return default_device_locked(true);
  }

  int default_output_device() override {
    std::lock_guard lock(mutex_);
    check_initialized();
    return default_device_locked(false);
  }

  std::unique_ptr<InputStream> open_input(std::optional<int> device, int rate, std::size_t frames_per_block,
                                          InputCallback callback) override;
  std::unique_ptr<OutputStream> open_output(std::optional<int> device, int rate, std::vector<float> samples) override;

  void reinitialize() noexcept override {
    std::lock_guard lock(mutex_);
    // Terminating closes every stream of the process; close them here first so that their
    // owners' handles turn into no-ops instead of dangling pointers.
    for (PaStream* stream : open_) abort_and_close_locked(stream);
    open_.clear();
    ++generation_;
    if (init_error_ == paNoError) {
      const PaError error = Pa_Terminate();
      if (error != paNoError) {
        init_error_ = error;
        return;
      }
    }
    init_error_ = Pa_Initialize();
  }

  // Called by a stream handle; does nothing when a re-initialisation already closed it.
  void close_stream(PaStream* stream, uint64_t generation) noexcept {
    std::lock_guard lock(mutex_);
    if (generation != generation_ || open_.erase(stream) == 0) return;
    abort_and_close_locked(stream);
  }

  // True while neither its owner nor a re-initialisation has closed the stream.
  bool stream_open(PaStream* stream, uint64_t generation) {
    std::lock_guard lock(mutex_);
    return generation == generation_ && open_.count(stream) > 0;
  }

 private:
  void check_initialized() {
    if (init_error_ != paNoError) throw AudioError(Pa_GetErrorText(init_error_));
  }

  // A played-out clip's stream has stopped by itself: it is closed all the same. Any other
  // failure to abort leaves the stream to the library's termination.
  static void abort_and_close_locked(PaStream* stream) {
    const PaError error = Pa_AbortStream(stream);
    if (error == paNoError || error == paStreamIsStopped) Pa_CloseStream(stream);
  }

  int default_device_locked(bool input) {
    const PaDeviceIndex index = input ? Pa_GetDefaultInputDevice() : Pa_GetDefaultOutputDevice();
    if (index == paNoDevice) {
      throw AudioError(input ? "No default input device available" : "No default output device available");
    }
    return index;
  }

  // The device's parameters for a mono stream of `format`; none means the default device.
  PaStreamParameters parameters(std::optional<int> device, bool input, PaSampleFormat format) {
    PaStreamParameters params{};
    params.device = device ? *device : default_device_locked(input);
    if (params.device < 0 || params.device >= Pa_GetDeviceCount()) throw AudioError("Invalid device");
    const PaDeviceInfo* info = Pa_GetDeviceInfo(params.device);
    params.channelCount = 1;
    params.sampleFormat = format;
    // No latency of our own: the device's default for robust (non-interactive) streams, which
    // keeps overflows rare on busy machines; blocks are 30 ms anyway.
    if (info) params.suggestedLatency = input ? info->defaultHighInputLatency : info->defaultHighOutputLatency;
    return params;
  }

  // Starts a stream just opened, still under the same hold, and registers it; closes it when
  // it does not start. Called with `mutex_` held.
  void start_locked(PaStream* stream) {
    const PaError error = Pa_StartStream(stream);
    if (error != paNoError) {
      Pa_CloseStream(stream);
      throw AudioError(Pa_GetErrorText(error));
    }
    open_.insert(stream);
  }

  std::mutex mutex_;
  PaError init_error_ = paNotInitialized;
  uint64_t generation_ = 0;
  std::set<PaStream*> open_;
};

class PortAudioInput final : public InputStream {
 public:
  PortAudioInput(PortAudioOwner& owner, PaStream* stream, uint64_t generation, std::unique_ptr<BlockDelivery> delivery)
      : owner_(owner), stream_(stream), generation_(generation), delivery_(std::move(delivery)) {}
  ~PortAudioInput() override { abort_and_close(); }

  void abort_and_close() noexcept override {
    if (stream_ == nullptr) return;
    owner_.close_stream(stream_, generation_);
    stream_ = nullptr;
    delivery_->stop();  // no callback follows the close
  }

 private:
  PortAudioOwner& owner_;
  PaStream* stream_;
  uint64_t generation_;
  std::unique_ptr<BlockDelivery> delivery_;
};

class PortAudioOutput final : public OutputStream {
 public:
  PortAudioOutput(PortAudioOwner& owner, PaStream* stream, uint64_t generation, std::unique_ptr<Playback> playback,
                  double seconds)
      : owner_(owner), stream_(stream), generation_(generation), playback_(std::move(playback)), seconds_(seconds) {}
  ~PortAudioOutput() override { abort_and_close(); }

  void wait() override {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds_ + PLAY_GRACE_S);
    while (!playback_->finished.load(std::memory_order_acquire)) {
      if (stream_ == nullptr || !owner_.stream_open(stream_, generation_)) break;
      if (std::chrono::steady_clock::now() > deadline) throw AudioError("the output device stopped playing");
      std::this_thread::sleep_for(PLAY_POLL);
    }
    if (playback_->position.load(std::memory_order_acquire) < playback_->samples.size()) {
      throw AudioError("the output stream was closed");
    }
  }

  void abort_and_close() noexcept override {
    if (stream_ == nullptr) return;
    owner_.close_stream(stream_, generation_);
    stream_ = nullptr;
  }

 private:
  PortAudioOwner& owner_;
  PaStream* stream_;
  uint64_t generation_;
  std::unique_ptr<Playback> playback_;
  double seconds_;
};

std::unique_ptr<InputStream> PortAudioOwner::open_input(std::optional<int> device, int rate, std::size_t frames_per_block,
                                                        InputCallback callback) {
  auto delivery = std::make_unique<BlockDelivery>("audio-in", INPUT_RING_BLOCKS, frames_per_block, std::move(callback));
  // One hold from open to start: a re-initialisation for another input cannot close the stream
  // in between.
  std::lock_guard lock(mutex_);
  check_initialized();
  const PaStreamParameters params = parameters(device, true, paInt16);
  PaStream* stream = nullptr;
  const PaError error = Pa_OpenStream(&stream, &params, nullptr, rate, static_cast<unsigned long>(frames_per_block),
                                      paNoFlag, on_input, delivery.get());
  if (error != paNoError) throw AudioError(Pa_GetErrorText(error));
  start_locked(stream);
  return std::make_unique<PortAudioInput>(*this, stream, generation_, std::move(delivery));
}

std::unique_ptr<OutputStream> PortAudioOwner::open_output(std::optional<int> device, int rate,
                                                          std::vector<float> samples) {
  if (rate <= 0) throw AudioError("Invalid sample rate");
  auto playback = std::make_unique<Playback>();
  playback->samples = std::move(samples);
  const double seconds = static_cast<double>(playback->samples.size()) / rate;
  std::lock_guard lock(mutex_);
  check_initialized();
  const PaStreamParameters params = parameters(device, false, paFloat32);
  PaStream* stream = nullptr;
  PaError error = Pa_OpenStream(&stream, nullptr, &params, rate, paFramesPerBufferUnspecified, paNoFlag, on_output,
                                playback.get());
  if (error != paNoError) throw AudioError(Pa_GetErrorText(error));
  error = Pa_SetStreamFinishedCallback(stream, on_finished);
  if (error != paNoError) {
    Pa_CloseStream(stream);
    throw AudioError(Pa_GetErrorText(error));
  }
  start_locked(stream);
  const double latency = Pa_GetStreamInfo(stream) ? Pa_GetStreamInfo(stream)->outputLatency : 0.0;
  return std::make_unique<PortAudioOutput>(*this, stream, generation_, std::move(playback), seconds + latency);
}

}  // namespace

void play_clip(AudioBackend& backend, std::optional<int> device, int rate, std::vector<float> samples) {
  if (samples.empty()) return;
  backend.open_output(device, rate, std::move(samples))->wait();
}

AudioBackend& portaudio() {
  // Never destroyed: streams may still be closed while the process ends.
  static auto* owner = new PortAudioOwner();
  return *owner;
}

}  // namespace vorlang
