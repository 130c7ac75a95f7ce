// An audio library for tests: a device table, rates each device accepts, and streams whose
// callback the test drives.
#pragma once

#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "vorlang/audio/device/audio_backend.h"

namespace vorlang::testing {

// Every query goes through check(), so setting failure makes each call here throw except
// reinitialize(). The test fills list, accepts and start_errors, then reads streams, played,
// closes and reinits.
class FakeBackend : public AudioBackend {
 public:
  // Holds the arguments open_input was given, so a test can find it in streams and call callback
  // itself with blocks of frames_per_block frames.
  struct Stream : InputStream {
    FakeBackend* owner;
    int device;
    int rate;
    std::size_t frames_per_block;
    InputCallback callback;
    bool started = false;
    bool closed = false;
    void abort_and_close() noexcept override {
      // Only the first call counts, so closes rises once per stream however often it is closed.
      if (closed) return;
      closed = true;
      owner->closes++;
    }
  };

  struct Played {
    std::optional<int> device;
    int rate;
    std::vector<float> samples;
  };
  struct Player : OutputStream {
    void wait() override {}
    void abort_and_close() noexcept override {}
  };

  std::vector<HostApiInfo> apis = {{"ALSA"}};
  std::vector<AudioDeviceInfo> list;
  std::optional<int> default_input = 0;
  std::optional<int> default_output = 0;
  std::string failure;                      // every query fails with it when set
  std::map<int, std::set<int>> accepts;     // device -> rates it opens at
  std::map<int, std::string> start_errors;  // rate -> error when starting
  // Every stream open_input created, including those that failed to start. A pointer stays valid
  // only while the caller's unique_ptr or kept_ still owns the stream.
  std::vector<Stream*> streams;
  // One entry per open_output call, in call order. device is kept as passed, nullopt included.
  std::vector<Played> played;
  int closes = 0;
  int reinits = 0;

  std::vector<HostApiInfo> host_apis() override {
    check();
    return apis;
  }
  std::vector<AudioDeviceInfo> devices() override {
    check();
    return list;
  }
  int default_input_device() override {
    check();
    if (!default_input) throw AudioError("No default input device available");
    return *default_input;
  }
  int default_output_device() override {
    check();
    if (!default_output) throw AudioError("No default output device available");
    return *default_output;
  }
  std::unique_ptr<InputStream> open_input(std::optional<int> device, int rate, std::size_t frames_per_block,
                                          InputCallback callback) override {
    check();
    // With no device given, the default input is used. This throws when default_input is empty.
    const int index = device ? *device : default_input_device();
    // operator[] gives an empty set for a device missing from accepts, so such a device rejects
    // every rate.
    if (!accepts[index].count(rate)) throw AudioError("Invalid sample rate");
    auto stream = std::make_unique<Stream>();
    stream->owner = this;
    stream->device = index;
    stream->rate = rate;
    stream->frames_per_block = frames_per_block;
    stream->callback = std::move(callback);
    // Registered before the start check, so a stream that fails to start also appears in streams.
    streams.push_back(stream.get());
    if (start_errors.count(rate)) {
      stream->abort_and_close();  // a stream that does not start is released at once
      kept_.push_back(std::move(stream));
      throw AudioError(start_errors[rate]);
    }
    stream->started = true;
    return stream;
  }
  std::unique_ptr<OutputStream> open_output(std::optional<int> device, int rate, std::vector<float> samples) override {
    check();
    // There is no rate check here, and Player::wait returns at once.
    played.push_back({device, rate, std::move(samples)});
    return std::make_unique<Player>();
  }
  void reinitialize() noexcept override { ++reinits; }

 private:
  std::vector<std::unique_ptr<Stream>> kept_;  // streams that failed to start, for the test to inspect

  void check() {
    if (!failure.empty()) throw AudioError(failure);
  }
};

}  // namespace vorlang::testing
