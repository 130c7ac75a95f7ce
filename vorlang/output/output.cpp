#include "vorlang/output/output.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>

#include "support/files.h"
#include "support/log.h"
#include "support/sync.h"
#include "support/thread.h"
#include "support/wav.h"
#include "vorlang/audio/device/devices.h"
#include "vorlang/audio/dsp/pynum.h"

namespace vorlang {

namespace {

// One clip handed to a playback thread, and how it ended.
struct Playback {
  std::mutex lock;
  std::condition_variable ended_cv;
  bool ended = false;
  std::exception_ptr error;

  void finish(std::exception_ptr e) {
    {
      std::lock_guard hold(lock);
      ended = true;
      error = std::move(e);
    }
    ended_cv.notify_all();
  }
  // True once it ended, waiting at most `seconds`.
  bool wait(double seconds) {
    std::unique_lock hold(lock);
    return ended_cv.wait_for(hold, std::chrono::duration<double>(seconds), [this] { return ended; });
  }
};

}  // namespace

struct Output::State {
  OutputConfig config;
  std::shared_ptr<Voices> voices;
  std::shared_ptr<Rendered> rendered;
  AudioBackend& backend;
  std::shared_ptr<support::Clock> clock;
  support::BlockingQueue<std::optional<std::string>> q;
  std::shared_ptr<Playback> stuck;  // a playback that outlived its deadline (player thread only)

  mutable std::mutex lock;  // guards the fields below: the player writes, the pipeline reads
  double busy_from = 0.0;
  double busy_until = 0.0;
  std::deque<std::pair<double, double>> playing;
  int said = 0;
  bool ended = false;

  State(OutputConfig c, std::shared_ptr<Voices> v, std::shared_ptr<Rendered> r, AudioBackend& b,
        std::shared_ptr<support::Clock> k)
      : config(std::move(c)), voices(std::move(v)), rendered(std::move(r)), backend(b), clock(std::move(k)) {}

  void run();
  void speak(const std::string& text);
  void play(std::vector<float> samples, int rate, double duration);
};

namespace {

std::string device_label(const std::string& device) { return device.empty() ? "default" : device; }

}  // namespace

std::string said_file_name(const std::string& lang, int number) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%03d", number);
  return "said-" + lang + "-" + digits + ".wav";
}

std::string said_wav(const std::vector<float>& samples, int rate) {
  std::vector<int16_t> pcm(samples.size());
  std::transform(samples.begin(), samples.end(), pcm.begin(),
                 [](float v) { return trunc_int16(std::clamp(v, -1.0f, 1.0f) * 32767.0f); });
  return support::wav::mono16_file(static_cast<uint32_t>(rate), pcm);
}

void Output::State::run() {
  for (;;) {
    std::optional<std::string> item = q.take();
    if (!item) {
      q.task_done();
      break;
    }
    try {
      speak(*item);
    } catch (const std::exception& error) {
      support::log::warning("speaking failed (%s): %s", device_label(config.device), std::string(error.what()));
    } catch (...) {
      support::log::warning("speaking failed (%s): %s", device_label(config.device), std::string("unknown error"));
    }
    q.task_done();
  }
  std::lock_guard hold(lock);
  ended = true;
}

void Output::State::speak(const std::string& text) {
  platforms::Spoken spoken = voices->get(config.lang)->generate(text, 0, 1.0);
  std::vector<float> samples = std::move(spoken.samples);
  int rate = spoken.sample_rate;
  if (rate <= 0) throw std::runtime_error("the voice gave a sample rate of " + std::to_string(rate));
  // A voice that produced non-numbers must not reach the device, the ring or the filter.
  std::replace_if(samples.begin(), samples.end(), [](float v) { return !std::isfinite(v); }, 0.0f);
  if (rendered) std::tie(samples, rate) = rendered->prepare(config.device, std::move(samples), rate);
  const double duration = static_cast<double>(samples.size()) / rate;
  const double start = clock->now();
  if (rendered) rendered->add(config.device, samples, rate, start);
  {
    std::lock_guard hold(lock);
    busy_from = start;
    busy_until = start + duration + TAIL_S;
  }
  if (config.fake_dir) {
    int number = 0;
    {
      std::lock_guard hold(lock);
      number = ++said;
    }
    support::write_file_atomic(*config.fake_dir / said_file_name(config.lang, number), said_wav(samples, rate));
    clock->sleep(duration);
  } else {
    play(std::move(samples), rate, duration);
  }
  const double end = clock->now() + TAIL_S;
  std::lock_guard hold(lock);
  playing.emplace_back(start, end);
  if (playing.size() > INTERVALS) playing.pop_front();
}

// The device is resolved and the clip played on a thread of its own, which the player waits
// for at most the clip's length plus PLAY_DEADLINE_S: a device that vanished mid-clip can leave
// the audio library waiting for minutes, and that must not stop this output. A playback stuck
// that way fails every later text at once until it has ended.
void Output::State::play(std::vector<float> samples, int rate, double duration) {
  if (stuck && !stuck->wait(0.0)) throw std::runtime_error("the output device stopped playing");
  stuck.reset();
  auto playback = std::make_shared<Playback>();
  support::start_background("play-" + config.lang, [playback, &backend = backend, device = config.device, rate,
                                                    samples = std::move(samples)]() mutable {
    std::exception_ptr error;
    try {
      play_clip(backend, resolve_device(DeviceRequest(device), "output", backend), rate, std::move(samples));
    } catch (...) {
      error = std::current_exception();
    }
    playback->finish(error);
  });
  if (!playback->wait(duration + PLAY_DEADLINE_S)) {
    stuck = playback;
    throw std::runtime_error("the output device stopped playing");
  }
  if (playback->error) std::rethrow_exception(playback->error);
}

Output::Output(OutputConfig config, std::shared_ptr<Voices> voices, std::shared_ptr<Rendered> rendered,
               AudioBackend& backend, std::shared_ptr<support::Clock> clock)
    : state_(std::make_shared<State>(std::move(config), std::move(voices), std::move(rendered), backend,
                                     std::move(clock))) {
  std::shared_ptr<State> state = state_;
  support::start_background("say-" + state->config.lang, [state] { state->run(); });
}

// Nobody can queue texts any more: the player ends once it has spoken what is queued.
Output::~Output() { close(); }

const std::string& Output::device() const { return state_->config.device; }
const std::string& Output::lang() const { return state_->config.lang; }
bool Output::audible() const { return state_->config.audible; }

void Output::say(std::string text) { state_->q.put(std::move(text)); }

void Output::close() { state_->q.put(std::nullopt); }

bool Output::playing_at(double t) const {
  std::lock_guard hold(state_->lock);
  if (state_->busy_from <= t && t <= state_->busy_until) return true;
  return std::any_of(state_->playing.begin(), state_->playing.end(),
                     [t](const auto& interval) { return interval.first <= t && t <= interval.second; });
}

std::size_t Output::unfinished() const { return state_->q.unfinished(); }

int Output::said() const {
  std::lock_guard hold(state_->lock);
  return state_->said;
}

std::vector<std::pair<double, double>> Output::intervals() const {
  std::lock_guard hold(state_->lock);
  return {state_->playing.begin(), state_->playing.end()};
}

bool Output::ended() const {
  std::lock_guard hold(state_->lock);
  return state_->ended;
}

}  // namespace vorlang
