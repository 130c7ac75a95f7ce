#include <portaudio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "vorlang/audio/device/audio_backend.h"
#include "vorlang/audio/device/block_delivery.h"
#include "vorlang/audio/device/library_messages.h"
#include "support/log.h"
#include "support/thread.h"

namespace vorlang {

namespace {

class OpenHold;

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

// How long a re-initialisation waits for streams being closed before it gives up.
constexpr auto REINIT_WAIT = std::chrono::seconds(2);
// How often it looks whether a stream that would not stop has stopped by now.
constexpr auto STUCK_POLL = std::chrono::milliseconds(10);

class PortAudioOwner final : public AudioBackend {
 public:
  PortAudioOwner() {
    route_library_messages();
    init_error_ = Pa_Initialize();
  }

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

  void reinitialize() noexcept override;

  // Called by a stream handle: stops and releases the stream, and returns once the library is
  // done with it, also when a re-initialisation took it over. False when the stream could not
  // be stopped: its callback may still run, so the handle must keep the callback's data.
  bool close_stream(uint64_t id) noexcept;

  // True while neither its owner nor a re-initialisation has begun to close the stream.
  bool stream_open(uint64_t id) {
    std::lock_guard lock(mutex_);
    return open_.count(id) > 0;
  }

 private:
  void check_initialized() {
    if (init_error_ != paNoError) throw AudioError(Pa_GetErrorText(init_error_));
  }

  // Aborts `streams`, already moved from `open_` to `leaving_`, without holding `mutex_`:
  // an abort waits for the device, for minutes when it vanished mid-stream. Then closes them
  // and lets their waiters go. A played-out clip's stream has stopped by itself and is closed
  // all the same; one that failed to abort is left to the library's termination and its id
  // goes to `unstopped_` when `taken_over` (by a re-initialisation, from their handles). True
  // when every stream stopped.
  bool leave(const std::map<uint64_t, PaStream*>& streams, bool taken_over) noexcept;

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

  // Starts a stream just opened, still under the same hold, and registers it under a new id;
  // closes it when it does not start. Called with `mutex_` held.
  uint64_t start_locked(PaStream* stream) {
    const PaError error = Pa_StartStream(stream);
    if (error != paNoError) {
      Pa_CloseStream(stream);
      throw AudioError(Pa_GetErrorText(error));
    }
    open_.emplace(++last_id_, stream);
    return last_id_;
  }

  // Every PortAudio call but a stream's abort is made with this held: the library is not
  // thread-safe, and open, close and termination edit its list of open streams.
  std::mutex mutex_;
  friend class OpenHold;
  std::condition_variable changed_;  // notified when streams leave `leaving_` and when an open is done
  std::atomic<int> openers_waiting_{0};  // opens waiting for `mutex_`
  PaError init_error_ = paNotInitialized;
  uint64_t last_id_ = 0;  // ids are never reused, across re-initialisations too
  std::map<uint64_t, PaStream*> open_;  // started, and held by a handle
  std::set<uint64_t> leaving_;  // being aborted with `mutex_` released: terminating must wait
  std::set<uint64_t> unstopped_;  // taken over by a re-initialisation and not stopped
  // Streams of this library session whose abort failed. A timed-out abort leaves the stream
  // in the audio thread's queue, and terminating frees it: a re-initialisation waits until the
  // library reports each one inactive, which it also does when its server went away.
  std::vector<PaStream*> stuck_;
};

// `mutex_` as an open takes it, from open to start. A re-initialisation lets the opens already
// waiting go first: a caller that re-initialises over and over would otherwise starve them, a
// mutex being no queue.
class OpenHold {
 public:
  explicit OpenHold(PortAudioOwner& owner) : owner_(owner) {
    owner_.openers_waiting_.fetch_add(1);
    owner_.mutex_.lock();
    owner_.openers_waiting_.fetch_sub(1);
  }
  ~OpenHold() {
    owner_.mutex_.unlock();
    owner_.changed_.notify_all();
  }
  OpenHold(const OpenHold&) = delete;
  OpenHold& operator=(const OpenHold&) = delete;

 private:
  PortAudioOwner& owner_;
};

class PortAudioInput final : public InputStream {
 public:
  PortAudioInput(PortAudioOwner& owner, uint64_t id, std::unique_ptr<BlockDelivery> delivery)
      : owner_(owner), id_(id), delivery_(std::move(delivery)) {}
  ~PortAudioInput() override { abort_and_close(); }

  void abort_and_close() noexcept override {
    if (!id_) return;
    const bool stopped = owner_.close_stream(*id_);
    id_.reset();
    delivery_->stop();
    // A stream that would not stop may still call back into the delivery: it is never freed.
    if (!stopped) static_cast<void>(delivery_.release());
  }

 private:
  PortAudioOwner& owner_;
  std::optional<uint64_t> id_;
  std::unique_ptr<BlockDelivery> delivery_;
};

class PortAudioOutput final : public OutputStream {
 public:
  PortAudioOutput(PortAudioOwner& owner, uint64_t id, std::unique_ptr<Playback> playback, double seconds)
      : owner_(owner), id_(id), playback_(std::move(playback)), seconds_(seconds) {}
  ~PortAudioOutput() override { abort_and_close(); }

  void wait() override {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds_ + PLAY_GRACE_S);
    while (!playback_->finished.load(std::memory_order_acquire)) {
      if (!id_ || !owner_.stream_open(*id_)) break;
      if (std::chrono::steady_clock::now() > deadline) throw AudioError("the output device stopped playing");
      std::this_thread::sleep_for(PLAY_POLL);
    }
    if (playback_->position.load(std::memory_order_acquire) < playback_->samples.size()) {
      throw AudioError("the output stream was closed");
    }
  }

  void abort_and_close() noexcept override {
    if (!id_) return;
    const bool stopped = owner_.close_stream(*id_);
    id_.reset();
    // A stream that would not stop may still call back into the playback: it is never freed.
    if (!stopped) static_cast<void>(new std::shared_ptr<Playback>(playback_));
  }

 private:
  PortAudioOwner& owner_;
  std::optional<uint64_t> id_;
  std::shared_ptr<Playback> playback_;
  double seconds_;
};

std::unique_ptr<InputStream> PortAudioOwner::open_input(std::optional<int> device, int rate, std::size_t frames_per_block,
                                                        InputCallback callback) {
  auto delivery = std::make_unique<BlockDelivery>("audio-in", INPUT_RING_BLOCKS, frames_per_block, std::move(callback));
  // One hold from open to start: a re-initialisation for another input cannot close the stream
  // in between.
  OpenHold hold(*this);
  check_initialized();
  const PaStreamParameters params = parameters(device, true, paInt16);
  PaStream* stream = nullptr;
  const PaError error = Pa_OpenStream(&stream, &params, nullptr, rate, static_cast<unsigned long>(frames_per_block),
                                      paNoFlag, on_input, delivery.get());
  if (error != paNoError) throw AudioError(Pa_GetErrorText(error));
  const uint64_t id = start_locked(stream);
  return std::make_unique<PortAudioInput>(*this, id, std::move(delivery));
}

std::unique_ptr<OutputStream> PortAudioOwner::open_output(std::optional<int> device, int rate,
                                                          std::vector<float> samples) {
  if (rate <= 0) throw AudioError("Invalid sample rate");
  auto playback = std::make_unique<Playback>();
  playback->samples = std::move(samples);
  const double seconds = static_cast<double>(playback->samples.size()) / rate;
  OpenHold hold(*this);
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
  const uint64_t id = start_locked(stream);
  const double latency = Pa_GetStreamInfo(stream) ? Pa_GetStreamInfo(stream)->outputLatency : 0.0;
  return std::make_unique<PortAudioOutput>(*this, id, std::move(playback), seconds + latency);
}

void PortAudioOwner::reinitialize() noexcept {
  std::unique_lock lock(mutex_);
  const auto deadline = std::chrono::steady_clock::now() + REINIT_WAIT;
  changed_.wait_until(lock, deadline, [this] { return openers_waiting_.load() == 0; });
  // Terminating closes every stream of the process: the open ones are closed here first, so
  // that their owners' handles turn into no-ops instead of dangling pointers, and the ones
  // being closed must have left, or the library would free them under their closers. Aborts
  // run on a thread of their own, so that a vanished device bounds this wait, not the caller.
  // One loop for both waits: an open may slip in whenever the wait releases `mutex_`, also
  // while stuck streams are polled, and terminating would free it under its handle.
  for (;;) {
    const bool closing = !open_.empty() || !leaving_.empty();
    if (!closing &&
        std::none_of(stuck_.begin(), stuck_.end(), [](PaStream* stream) { return Pa_IsStreamActive(stream) == 1; })) {
      break;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      support::log::warning(closing ? "audio devices not re-read: a stream of a vanished device is still closing"
                                    : "audio devices not re-read: a stream that would not stop is still running");
      return;
    }
    if (!open_.empty()) {
      std::map<uint64_t, PaStream*> streams = std::exchange(open_, {});
      for (const auto& entry : streams) leaving_.insert(entry.first);
      support::start_background("audio-close", [this, streams] { leave(streams, true); });
    }
    if (closing) {
      changed_.wait_until(lock, deadline);
    } else {
      changed_.wait_for(lock, STUCK_POLL);
    }
  }
  stuck_.clear();  // terminating closes them
  if (init_error_ == paNoError) {
    const PaError error = Pa_Terminate();
    if (error != paNoError) {
      init_error_ = error;
      return;
    }
  }
  init_error_ = Pa_Initialize();
}

bool PortAudioOwner::close_stream(uint64_t id) noexcept {
  std::unique_lock lock(mutex_);
  const auto open = open_.find(id);
  if (open != open_.end()) {
    const std::map<uint64_t, PaStream*> streams{*open};
    open_.erase(open);
    leaving_.insert(id);
    lock.unlock();
    return leave(streams, false);
  }
  // Taken over by a re-initialisation, which may still be aborting it.
  changed_.wait(lock, [&] { return leaving_.count(id) == 0; });
  return unstopped_.erase(id) == 0;
}

bool PortAudioOwner::leave(const std::map<uint64_t, PaStream*>& streams, bool taken_over) noexcept {
  std::set<uint64_t> stopped;
  for (const auto& [id, stream] : streams) {
    const PaError error = Pa_AbortStream(stream);
    if (error == paNoError || error == paStreamIsStopped) stopped.insert(id);
  }
  {
    std::lock_guard lock(mutex_);
    for (const auto& [id, stream] : streams) {
      if (stopped.count(id) > 0) {
        Pa_CloseStream(stream);
      } else {
        stuck_.push_back(stream);
        if (taken_over) unstopped_.insert(id);  // for its handle's close
      }
      leaving_.erase(id);
    }
  }
  changed_.notify_all();
  return stopped.size() == streams.size();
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
