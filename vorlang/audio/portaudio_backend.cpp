/*
 * Implements the audio backend on PortAudio: one process-wide owner initialises the library,
 * answers host API, device and default queries under a single mutex, and opens mono 16-bit input
 * streams that pass each buffer to a caller's callback. Every open stream is recorded in a set
 * together with the generation it was opened in. reinitialize aborts and closes every recorded
 * stream, bumps the generation and restarts the library, so older handles later find a mismatch:
 * start throws and close does nothing. Each PortAudioInput keeps its CallbackHolder alive, because
 * the library holds only the holder's raw address as user data.
 */
#include <portaudio.h>

#include <atomic>
#include <mutex>
#include <set>

#include "support/log.h"
#include "vorlang/audio/audio_backend.h"

namespace vorlang {

namespace {

class PortAudioOwner;

// Owns the callback so its address stays valid for the stream's whole life.
struct CallbackHolder {
  // Called on the library's audio thread with each buffer of samples.
  InputCallback callback;
  // Set by the first exception that reaches on_input, so only that one is logged for this stream
  // and later failures pass silently.
  std::atomic<bool> failed_once{false};
};

// No exception may leave this function, because it runs inside the C library. It returns
// paContinue even after a failure, so a throwing callback never stops the stream.
int on_input(const void* input, void*, unsigned long frames, const PaStreamCallbackTimeInfo*, PaStreamCallbackFlags,
             void* user) noexcept {
  auto* holder = static_cast<CallbackHolder*>(user);
  try {
    // A null input buffer is skipped rather than handed to the callback.
    if (input != nullptr) holder->callback(static_cast<const int16_t*>(input), frames);
  } catch (const std::exception& error) {
    // exchange returns the previous value, so only the first failing call sees false and logs.
    if (!holder->failed_once.exchange(true)) support::log::error("mic callback: %s", std::string(error.what()));
  } catch (...) {
    if (!holder->failed_once.exchange(true)) support::log::error("mic callback: unknown error");
  }
  return paContinue;
}

class PortAudioOwner final : public AudioBackend {
 public:
  // The init result is stored rather than thrown, so the constructor never fails. Every later
  // query reports the failure through check_initialized instead.
  PortAudioOwner() { init_error_ = Pa_Initialize(); }

  std::vector<HostApiInfo> host_apis() override {
    std::lock_guard lock(mutex_);
    check_initialized();
    const PaHostApiIndex count = Pa_GetHostApiCount();
    // A negative count is a PaError code, not a count.
    if (count < 0) throw AudioError(Pa_GetErrorText(count));
    std::vector<HostApiInfo> apis;
    for (PaHostApiIndex i = 0; i < count; ++i) {
      const PaHostApiInfo* info = Pa_GetHostApiInfo(i);
      // A missing info or name still appends an entry with an empty name, so each position in the
      // result equals the host API index.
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
      // A missing entry throws rather than being skipped, because skipping would shift later
      // devices away from their library indices.
      if (info == nullptr) throw AudioError("Invalid device");
      list.push_back({info->name ? info->name : "", info->hostApi, info->maxInputChannels, info->maxOutputChannels});
    }
    return list;
  }

  int default_input_device() override {
    std::lock_guard lock(mutex_);
    check_initialized();
    const PaDeviceIndex index = Pa_GetDefaultInputDevice();
    if (index == paNoDevice) throw AudioError("No default input device available");
    return index;
  }

  int default_output_device() override {
    std::lock_guard lock(mutex_);
    check_initialized();
    const PaDeviceIndex index = Pa_GetDefaultOutputDevice();
    if (index == paNoDevice) throw AudioError("No default output device available");
    return index;
  }

  std::unique_ptr<InputStream> open_input(std::optional<int> device, int rate, std::size_t frames_per_block,
                                          InputCallback callback) override;

  void reinitialize() noexcept override {
    std::lock_guard lock(mutex_);
    // Terminating closes every stream of the process; close them here first so that their
    // owners' handles turn into no-ops instead of dangling pointers.
    for (PaStream* stream : open_) {
      // The stream is closed only when the abort succeeds.
      if (Pa_AbortStream(stream) == paNoError) Pa_CloseStream(stream);
    }
    open_.clear();
    // Handles carry the generation they were opened in; the new value makes close_stream and
    // start_stream ignore or reject them.
    ++generation_;
    // Terminate is called only if the library is currently initialised. If terminate fails, its
    // error is kept and no new init is tried, so later queries throw that error.
    if (init_error_ == paNoError) {
      const PaError error = Pa_Terminate();
      if (error != paNoError) {
        init_error_ = error;
        return;
      }
    }
    // A failed re-init is stored the same way the constructor stores it.
    init_error_ = Pa_Initialize();
  }

  // Called by a stream handle; does nothing when a re-initialisation already closed it.
  void close_stream(PaStream* stream, uint64_t generation) noexcept {
    std::lock_guard lock(mutex_);
    // erase returns 0 when the stream is no longer recorded, so a second close, or a close after
    // reinitialize, touches nothing.
    if (generation != generation_ || open_.erase(stream) == 0) return;
    if (Pa_AbortStream(stream) == paNoError) Pa_CloseStream(stream);
  }

  void start_stream(PaStream* stream, uint64_t generation) {
    std::lock_guard lock(mutex_);
    // Starting a handle from an older generation, or one already closed, throws instead of passing
    // a freed pointer to the library.
    if (generation != generation_ || open_.count(stream) == 0) throw AudioError("the stream was closed");
    const PaError error = Pa_StartStream(stream);
    if (error != paNoError) throw AudioError(Pa_GetErrorText(error));
  }

 private:
  void check_initialized() {
    if (init_error_ != paNoError) throw AudioError(Pa_GetErrorText(init_error_));
  }

  std::mutex mutex_;
  // Stays paNotInitialized only until the constructor stores the real result.
  PaError init_error_ = paNotInitialized;
  uint64_t generation_ = 0;
  // Streams opened in the current generation and not yet closed.
  std::set<PaStream*> open_;
};

class PortAudioInput final : public InputStream {
 public:
  PortAudioInput(PortAudioOwner& owner, PaStream* stream, uint64_t generation, std::unique_ptr<CallbackHolder> holder)
      : owner_(owner), stream_(stream), generation_(generation), holder_(std::move(holder)) {}
  // Destroying the handle closes its stream, so an InputStream never outlives its stream unclosed.
  ~PortAudioInput() override { abort_and_close(); }

  void start() override { owner_.start_stream(stream_, generation_); }

  void abort_and_close() noexcept override {
    // Clearing stream_ below makes repeated calls return here.
    if (stream_ == nullptr) return;
    owner_.close_stream(stream_, generation_);
    stream_ = nullptr;
  }

 private:
  PortAudioOwner& owner_;
  PaStream* stream_;
  uint64_t generation_;
  // Must outlive the stream: the library calls on_input with this holder's address until the
  // stream is closed.
  std::unique_ptr<CallbackHolder> holder_;
};

std::unique_ptr<InputStream> PortAudioOwner::open_input(std::optional<int> device, int rate, std::size_t frames_per_block,
                                                        InputCallback callback) {
  std::lock_guard lock(mutex_);
  check_initialized();
  PaStreamParameters params{};
  // Without a device the library's default input is used; paNoDevice means there is none.
  params.device = device ? *device : Pa_GetDefaultInputDevice();
  if (params.device == paNoDevice) throw AudioError("No default input device available");
  // Indices outside 0..count-1 are rejected before they reach the library.
  if (params.device < 0 || params.device >= Pa_GetDeviceCount()) throw AudioError("Invalid device");
  const PaDeviceInfo* info = Pa_GetDeviceInfo(params.device);
  // One channel of signed 16-bit samples, matching the int16_t cast in on_input.
  params.channelCount = 1;
  params.sampleFormat = paInt16;
  // No latency asked for: the device's default low input latency, as PortAudio suggests.
  params.suggestedLatency = info ? info->defaultLowInputLatency : 0.0;
  params.hostApiSpecificStreamInfo = nullptr;
  // The holder lives on the heap, so its address stays the same when it is moved into the handle
  // below.
  auto holder = std::make_unique<CallbackHolder>();
  holder->callback = std::move(callback);
  PaStream* stream = nullptr;
  // A null output parameter makes the stream input-only. frames_per_block becomes the library's
  // frames per buffer.
  const PaError error = Pa_OpenStream(&stream, &params, nullptr, rate, static_cast<unsigned long>(frames_per_block),
                                      paNoFlag, on_input, holder.get());
  // On failure the holder is freed when this function leaves, and nothing is recorded in open_.
  if (error != paNoError) throw AudioError(Pa_GetErrorText(error));
  open_.insert(stream);
  // The handle captures the current generation, so a later reinitialize can disown it.
  return std::make_unique<PortAudioInput>(*this, stream, generation_, std::move(holder));
}

}  // namespace

AudioBackend& portaudio() {
  // Never destroyed: streams may still be closed while the process ends.
  static auto* owner = new PortAudioOwner();
  return *owner;
}

}  // namespace vorlang
