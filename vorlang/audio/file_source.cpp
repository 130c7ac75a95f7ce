/*
 * Feeds a decoded file into the source's frame queue from a background thread, one block per
 * BLOCK_S, scheduled from its start time. The feeder holds the shared State, so it can keep
 * running after the FileSource is destroyed until it sees `stopped`. open() decodes the file once
 * and starts the feeder. After that, open() and close() only set `running`.
 */
#include "vorlang/audio/file_source.h"

#include <system_error>

#include "support/log.h"
#include "support/thread.h"
#include "vorlang/audio/dsp/constants.h"
#include "vorlang/audio/dsp/wav.h"
#include "vorlang/audio/env_numbers.h"

namespace vorlang {

// Shared with the feeder thread, which outlives nothing it needs: it holds this by shared_ptr.
struct FileSource::State {
  std::shared_ptr<FrameQueue> frames;
  std::string path;
  std::shared_ptr<support::Clock> clock;
  std::optional<std::pair<double, double>> stall;
  std::filesystem::path hold;  // nothing is delivered while this file exists
  bool loop = false;
  std::atomic<bool> running{false};
  std::atomic<bool> stopped{false};  // the source is gone: the feeder ends
  std::vector<int16_t> audio;        // written before the feeder starts, then only read
};

namespace {

void feed(const std::shared_ptr<FileSource::State>& state) {
  support::Clock& clock = *state->clock;
  const std::size_t block = block_samples(MIC_RATE);
  const std::size_t length = state->audio.size();
  // With looping, the file restarts after it has been followed by eight seconds of delivered
  // silence. For example, a 10 s file at 48000 Hz restarts at sample 864000.
  const std::size_t loop_at = length + 8 * MIC_RATE;
  std::size_t i = 0;
  const double t0 = clock.now();
  bool stalled = false;
  double due = t0;
  while (!state->stopped) {
    // A stall clears `running`, so after the pause delivery resumes only when open() sets it
    // again. Resetting `due` keeps the skipped slots from being made up in a burst.
    if (state->stall && !stalled && clock.now() - t0 >= state->stall->first) {
      stalled = true;
      state->running = false;
      clock.sleep(state->stall->second);
      due = clock.now();
    }
    if (state->loop && i >= loop_at) i = 0;
    std::error_code unknown;
    // An error while checking the hold file counts as the file being absent.
    const bool held = !state->hold.empty() && std::filesystem::exists(state->hold, unknown);
    // While held or closed, i does not advance, so the file pauses rather than losing audio.
    if (state->running && !held) {
      Block chunk(block, 0);
      if (i < length) {
        const std::size_t n = std::min(block, length - i);
        std::copy_n(state->audio.begin() + static_cast<std::ptrdiff_t>(i), n, chunk.begin());
      }
      state->frames->put(std::move(chunk));
      i += block;
    }
    // The schedule advances even when nothing was delivered, which keeps steps a fixed distance
    // apart.
    due += BLOCK_S;
    clock.sleep(due - clock.now());
  }
}

}  // namespace

FileSource::FileSource(std::string path, std::shared_ptr<support::Clock> clock, const EnvReader& env)
    : state_(std::make_shared<State>()) {
  state_->frames = frames_;
  state_->path = std::move(path);
  state_->clock = std::move(clock);
  state_->stall = parse_stall(env("RIRAZOZADEZ_FAKE_STALL"), "RIRAZOZADEZ_FAKE_STALL");
  state_->loop = env("RIRAZOZADEZ_FAKE_LOOP") == std::optional<std::string>("1");
  state_->hold = env("RIRAZOZADEZ_FAKE_HOLD").value_or("");
}

// The feeder is not joined. It ends at its next check of `stopped`.
FileSource::~FileSource() { state_->stopped = true; }

int FileSource::rate() const { return MIC_RATE; }

int FileSource::open() {
  if (!started_) {
    state_->audio = decode_file(state_->path, MIC_RATE);
    // Running before the feeder's first step, so the first block comes at once.
    state_->running = true;
    auto state = state_;
    support::start_background("fake-mic", [state] { feed(state); });
    started_ = true;
  }
  state_->running = true;
  support::log::info("fake mic open: %s", std::filesystem::path(state_->path).filename().string());
  return MIC_RATE;
}

std::string FileSource::name() { return "fake:" + std::filesystem::path(state_->path).filename().string(); }

void FileSource::close() noexcept { state_->running = false; }

bool FileSource::running() const { return state_->running; }
std::optional<std::pair<double, double>> FileSource::stall() const { return state_->stall; }
bool FileSource::loop() const { return state_->loop; }

}  // namespace vorlang
