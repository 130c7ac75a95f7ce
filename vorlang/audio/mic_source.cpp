/*
 * Opens a backend input stream for the chosen microphone, and the stream's callback copies each
 * delivered block into the shared frame queue. open() tries MIC_RATE first and then RATE, and it
 * replaces any stream already open. close() can run at any time, including from the destructor.
 */
#include "vorlang/audio/mic_source.h"

#include "support/log.h"
#include "vorlang/audio/device/quote.h"

namespace vorlang {

MicSource::MicSource(std::string device, AudioBackend& backend, platforms::Platform platform)
    : device_(std::move(device)), backend_(backend), platform_(platform) {}

MicSource::~MicSource() { close(); }

int MicSource::open() {
  const std::optional<int> dev = resolve_mic(device_, backend_, platform_);
  std::string last_error;
  // Each rate gets its own block size. Only the last failure's message reaches the error text.
  for (const int rate : {MIC_RATE, RATE}) {
    try {
      // Runs on the stream's delivery thread, not the audio library's.
      auto callback = [frames = frames_](const int16_t* samples, std::size_t count) {
        frames->put(Block(samples, samples + count));
      };
      std::unique_ptr<InputStream> stream = backend_.open_input(dev, rate, block_samples(rate), std::move(callback));
      {
        std::lock_guard lock(stream_mutex_);
        // The old stream is aborted before the new one is stored, so only one stream ever feeds
        // the queue.
        if (stream_) stream_->abort_and_close();
        stream_ = std::move(stream);
      }
      rate_ = rate;
      support::log::info("mic open: %s at %d Hz", mic_name(dev, backend_), rate);
      return rate;
    } catch (const std::exception& error) {
      last_error = error.what();
    }
  }
  // Without a listed name the person is told which microphone was meant, never a placeholder.
  const std::optional<std::string> listed = listed_mic_name(dev, backend_);
  const std::string which = listed ? "the microphone " + quoted_literal(*listed)
                            : dev  ? "microphone " + std::to_string(*dev)
                                   : std::string("the default microphone");
  throw AudioError("can't open " + which + " (" + last_error + ")");
}

std::string MicSource::name() {
  const std::optional<int> dev = resolve_mic(device_, backend_, platform_);
  if (auto listed = listed_mic_name(dev, backend_)) return *listed;
  return dev ? "Microphone " + std::to_string(*dev) : "Default microphone";
}

void MicSource::close() noexcept {
  std::unique_ptr<InputStream> stream;
  {
    std::lock_guard lock(stream_mutex_);
    // The stream is taken out under the lock and aborted after the lock is released, so the mutex
    // is not held during the abort.
    stream = std::move(stream_);
  }
  if (stream) stream->abort_and_close();
}

void MicSource::reset() noexcept { backend_.reinitialize(); }

}  // namespace vorlang
