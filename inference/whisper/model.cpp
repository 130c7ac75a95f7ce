#include "inference/whisper/model.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ggml-backend.h"
#include "inference/common/ggml_cpu_runtime.h"
#include "inference/whisper/errors.h"
#include "inference/whisper/hub.h"
#include "inference/whisper/model_file.h"
#include "support/compute_budget.h"
#include "support/format.h"
#include "support/log.h"
#include "whisper.h"

namespace inference::whisper {
namespace {

// whisper.cpp refuses audio shorter than 100 ms; it pads every window to 30 s with silence
// anyway, so shorter phrases are padded to one second here.
constexpr size_t MIN_SAMPLES = SAMPLE_RATE;

// whisper.cpp's reader over an open file, from its start: whisper.cpp never opens the model by
// name, so it cannot wait on whatever stands at the name. It asks for the model a few bytes at a
// time (each tensor's header, each token of the vocabulary), which come from a block of the file
// read at once; what is left of a tensor's weights past the block is read straight into place.
struct FileFeed {
  static constexpr size_t BLOCK = size_t{1} << 20;

  support::FileHandle& file;
  std::vector<char> block = std::vector<char>(BLOCK);
  size_t next = 0, filled = 0;  // the block's bytes not yet handed out: [next, filled)
  bool ended = false;           // a read came up short, as a stream's end-of-file is set

  static size_t read(void* context, void* into, size_t size) {
    auto& feed = *static_cast<FileFeed*>(context);
    char* out = static_cast<char*>(into);
    size_t total = 0;
    while (total < size) {
      if (feed.next == feed.filled) {
        const bool straight = size - total >= BLOCK;
        size_t got = 0;
        if (feed.file.read(straight ? out + total : feed.block.data(), straight ? size - total : BLOCK, got) ||
            got == 0) {
          feed.ended = true;
          break;
        }
        if (straight) {
          total += got;
          continue;
        }
        feed.next = 0;
        feed.filled = got;
      }
      const size_t take = std::min(size - total, feed.filled - feed.next);
      std::memcpy(out + total, feed.block.data() + feed.next, take);
      feed.next += take;
      total += take;
    }
    return total;
  }
  static bool eof(void* context) { return static_cast<FileFeed*>(context)->ended; }
  static void close(void*) {}  // the handle closes with its owner
};

// The first error whisper.cpp reported on this thread since the call began: the cause, where
// later lines only report that the call failed.
thread_local std::string last_whisper_error;
// The error lines of the whisper.cpp call under way on this thread, while a HeldErrors holds them.
thread_local std::optional<std::vector<std::string>> held_whisper_errors;

void forward_log(ggml_log_level level, const char* text, void*) {
  if (level != GGML_LOG_LEVEL_WARN && level != GGML_LOG_LEVEL_ERROR) return;  // progress chatter
  std::string message = text ? text : "";
  while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
  if (message.empty()) return;
  if (level == GGML_LOG_LEVEL_ERROR) {
    if (last_whisper_error.empty()) last_whisper_error = message;
    if (held_whisper_errors) {
      held_whisper_errors->push_back(std::move(message));
    } else {
      support::log::error("whisper.cpp: %s", message);
    }
  } else {
    support::log::warning("whisper.cpp: %s", message);
  }
}

// whisper.cpp reports a call that its abort callback ended as failed ("failed to encode", "failed
// to decode"), though the caller asked for that stop. The error lines of one call on this thread
// are therefore held until it returns: written when it failed on its own, dropped when it stopped
// on request.
class HeldErrors {
 public:
  HeldErrors() { held_whisper_errors.emplace(); }
  ~HeldErrors() {
    for (const auto& message : *held_whisper_errors) support::log::error("whisper.cpp: %s", message);
    held_whisper_errors.reset();
  }
  HeldErrors(const HeldErrors&) = delete;
  HeldErrors& operator=(const HeldErrors&) = delete;

  void drop_for_stop() {
    for (const auto& message : *held_whisper_errors)
      support::log::debug("whisper.cpp, stopped on request: %s", message);
    held_whisper_errors->clear();
  }
};

void route_whisper_logs() {
  static std::once_flag once;
  std::call_once(once, [] { whisper_log_set(forward_log, nullptr); });
}

bool has_gpu_device(int index) {
  int seen = 0;
  for (size_t i = 0; i < ggml_backend_dev_count(); ++i) {
    const auto type = ggml_backend_dev_type(ggml_backend_dev_get(i));
    if (type == GGML_BACKEND_DEVICE_TYPE_GPU && seen++ == index) return true;
  }
  return false;
}

// One 30 s window of audio: whisper.cpp decodes longer audio window after window, each on its own
// when there is neither timestamps nor earlier text; a last window under 100 ms it leaves out.
constexpr size_t WINDOW_SAMPLES = 30 * size_t(SAMPLE_RATE);
constexpr size_t MIN_LAST_WINDOW_SAMPLES = SAMPLE_RATE / 10;

// A decode looks like a failure, worth a pass at a higher temperature, when its tokens are
// improbable on average while the model does not take the window for silence, or when it
// repeats itself: few distinct tokens among its last ones, or no end before the length limit.
constexpr double LOW_LOGPROB = -1.0;
constexpr float LIKELY_NO_SPEECH = 0.6f;
constexpr int REPETITION_WINDOW = 32;
constexpr double REPETITIVE_ENTROPY = 2.4;

// What every decoder step passes through whisper.cpp's logits filter: a count of the steps, and
// the cap that ends a sequence once it holds `limit` tokens by leaving only end-of-text possible.
struct StepFilter {
  int limit = 0;
  std::atomic<int64_t> steps{0};  // whisper.cpp may filter the decoders of a beam on several threads
};

void filter_step(whisper_context* ctx, whisper_state*, const whisper_token_data*, int n_tokens, float* logits,
                 void* user_data) {
  auto& filter = *static_cast<StepFilter*>(user_data);
  filter.steps.fetch_add(1, std::memory_order_relaxed);
  if (n_tokens < filter.limit) return;
  const whisper_token eot = whisper_token_eot(ctx);
  const int n_vocab = whisper_n_vocab(ctx);
  for (int i = 0; i < n_vocab; ++i) {
    if (i != eot) logits[i] = -INFINITY;
  }
}

// Entropy of the token counts among the last REPETITION_WINDOW tokens; high for varied text.
double tail_entropy(const std::vector<whisper_token>& tokens) {
  const size_t begin = tokens.size() > size_t(REPETITION_WINDOW) ? tokens.size() - REPETITION_WINDOW : 0;
  std::map<whisper_token, int> counts;
  for (size_t i = begin; i < tokens.size(); ++i) ++counts[tokens[i]];
  double entropy = 0.0;
  for (const auto& [token, count] : counts) {
    const double p = double(count) / double(tokens.size() - begin);
    entropy -= p * std::log(p);
  }
  return entropy;
}

// One decode of one window at one temperature.
struct Pass {
  std::vector<Segment> segments;
  double avg_logprob = 0.0;  // over every token of the window, its end-of-text included
  bool failed = false;
};

// One window's encoding: the whisper.cpp state that holds it and the frames encoded (0: all).
struct Encoding {
  whisper_state* state = nullptr;
  int audio_ctx = 0;
};

}  // namespace

int fitted_audio_frames(size_t samples) {
  constexpr size_t SAMPLES_PER_FRAME = SAMPLE_RATE / 50;
  const size_t needed = (samples + SAMPLES_PER_FRAME - 1) / SAMPLES_PER_FRAME + FIT_MARGIN_FRAMES;
  const size_t frames = (needed + FIT_STEP_FRAMES - 1) / FIT_STEP_FRAMES * FIT_STEP_FRAMES;
  return frames > size_t(FIT_MAX_FRAMES) ? 0 : int(frames);
}

struct Model::Context {
  whisper_context* ctx = nullptr;
  ModelFileInfo file;
  LoadOptions options;
  bool on_gpu = false;
  mutable std::mutex mutex;  // decodes take turns over the states below
  // Whole windows are encoded in one state and fitted contexts in another (made on first use):
  // whisper.cpp's flash attention reads the encoded audio padded to 256 frames, and in a state
  // shared by both the padding of a whole window would hold frames of an earlier fitted one.
  whisper_state* whole = nullptr;
  mutable whisper_state* fitted = nullptr;  // guarded by `mutex`
  mutable std::string heard_last;  // the language detected last; guarded by `mutex`

  ~Context() {
    if (fitted) whisper_free_state(fitted);
    if (whole) whisper_free_state(whole);
    if (ctx) whisper_free(ctx);
  }

  Encoding encoding_for(size_t samples, const TranscribeOptions& options) const;
  RunInfo detect_language(const std::vector<float>& audio) const;
  RunInfo language_of_encoded_window(whisper_state* state) const;
  Transcription detect_and_decode(const std::vector<float>& audio, const TranscribeOptions& options) const;
  std::vector<Segment> decode(const std::vector<float>& audio, const std::string& language,
                              const TranscribeOptions& options, RunInfo& info) const;
  whisper_full_params decode_params(const std::string& language, const TranscribeOptions& options, float temperature,
                                    int audio_ctx, StepFilter& filter) const;
  Pass decode_window(whisper_state* state, std::span<const float> window, const whisper_full_params& params,
                     bool capped_by_caller, std::optional<float>& no_speech_prob) const;
  float no_speech_probability(whisper_state* state, const std::string& language) const;
};

Model::Model(std::unique_ptr<Context> context) : context_(std::move(context)) {}
Model::~Model() = default;

std::unique_ptr<Model> Model::load(const std::filesystem::path& file, const LoadOptions& options) {
  try {
    ggml_cpu::require();  // before whisper.cpp's log routing: its first load logs through ggml
  } catch (const ggml_cpu::Unavailable& e) {
    throw ModelError(e.what());
  }
  route_whisper_logs();
  options.validate();
  auto context = std::make_unique<Context>();
  support::FileHandle handle = open_whisper_model(file, options.owner);
  context->file = check_model_file(handle, file);
  context->options = options;

  whisper_context_params params = whisper_context_default_params();
  params.use_gpu = false;
  if (options.device == Device::cuda) {
    if (!has_gpu_device(options.device_index)) {
      throw GpuUnavailable(support::format("no CUDA device %d in this build", options.device_index));
    }
    params.use_gpu = true;
    params.gpu_device = options.device_index;
    context->on_gpu = true;
  }

  last_whisper_error.clear();
  FileFeed feed{handle};
  whisper_model_loader loader{&feed, &FileFeed::read, &FileFeed::eof, &FileFeed::close};
  context->ctx = whisper_init_with_params_no_state(&loader, params);
  if (context->ctx) context->whole = whisper_init_state(context->ctx);
  if (!context->whole) {
    const std::string reason = last_whisper_error.empty() ? "whisper.cpp refused it" : last_whisper_error;
    throw ModelError(support::format("Whisper model file %s could not be loaded: %s", file.string(), reason));
  }
  return std::unique_ptr<Model>(new Model(std::move(context)));
}

bool Model::multilingual() const { return context_->file.multilingual(); }
int Model::threads() const { return context_->options.threads; }
bool Model::on_gpu() const { return context_->on_gpu; }

namespace {

// The languages' probabilities, from whisper.cpp's scores of every language it knows; those of
// this model's vocabulary are kept.
RunInfo languages_from(const std::vector<float>& probs, int known_languages) {
  RunInfo info;
  const int known = std::min<int>(known_languages, int(probs.size()));
  double sum = 0.0;
  for (int id = 0; id < known; ++id) sum += probs[size_t(id)];
  for (int id = 0; id < known; ++id) {
    const float p = sum > 0.0 ? float(probs[size_t(id)] / sum) : 1.0f / float(known);
    info.all_language_probs.push_back({whisper_lang_str(id), p});
  }
  std::stable_sort(info.all_language_probs.begin(), info.all_language_probs.end(),
                   [](const auto& a, const auto& b) { return a.probability > b.probability; });
  info.language = info.all_language_probs.front().language;
  info.language_probability = info.all_language_probs.front().probability;
  return info;
}

}  // namespace

Encoding Model::Context::encoding_for(size_t samples, const TranscribeOptions& options) const {
  const int frames = options.fit_audio_context ? fitted_audio_frames(samples) : 0;
  if (frames == 0) return {whole, 0};
  if (!fitted) {
    last_whisper_error.clear();
    fitted = whisper_init_state(ctx);
    if (!fitted) {
      throw TranscribeError(support::format("Whisper could not make room for a fitted audio context%s%s",
                                            last_whisper_error.empty() ? "" : ": ", last_whisper_error));
    }
  }
  return {fitted, frames};
}

RunInfo Model::Context::detect_language(const std::vector<float>& audio) const {
  RunInfo info;
  if (!file.multilingual()) {
    info.language = "en";
    info.all_language_probs.push_back({"en", 1.0f});
    return info;
  }
  auto lease = support::ComputeBudget::process().lease(size_t(options.threads));  // shared with concurrent calls
  const int threads = int(lease.threads());
  if (whisper_pcm_to_mel_with_state(ctx, whole, audio.data(), int(audio.size()), threads) != 0) {
    throw TranscribeError("Whisper could not compute the audio features");
  }
  std::vector<float> probs(size_t(whisper_lang_max_id()) + 1, 0.0f);
  if (whisper_lang_auto_detect_with_state(ctx, whole, 0, threads, probs.data()) < 0) {
    throw TranscribeError("Whisper language detection failed");
  }
  return languages_from(probs, file.n_languages());
}

// The detection whisper_lang_auto_detect makes, from the window whisper_full has just encoded: the
// softmax over the language tokens of the scores after the start token.
RunInfo Model::Context::language_of_encoded_window(whisper_state* state) const {
  const whisper_token sot = whisper_token_sot(ctx);
  last_whisper_error.clear();
  auto lease = support::ComputeBudget::process().lease(size_t(options.threads));  // shared with concurrent calls
  if (whisper_decode_with_state(ctx, state, &sot, 1, 0, int(lease.threads())) != 0) {
    throw TranscribeError(support::format("Whisper language detection failed%s%s", last_whisper_error.empty() ? "" : ": ",
                                          last_whisper_error));
  }
  const float* logits = whisper_get_logits_from_state(state);
  std::vector<float> probs(size_t(whisper_lang_max_id()) + 1, 0.0f);
  float max = -INFINITY;
  for (size_t id = 0; id < probs.size(); ++id) {
    probs[id] = logits[whisper_token_lang(ctx, int(id))];
    max = std::max(max, probs[id]);
  }
  double sum = 0.0;
  for (auto& p : probs) {
    p = std::exp(p - max);
    sum += p;
  }
  for (auto& p : probs) p = float(p / sum);
  return languages_from(probs, file.n_languages());
}

// A phrase in one window is decoded in the language detected last, and its language is
// detected from that same encoder pass afterwards: one pass where detection first would take two.
// Only when the detected language differs is the phrase decoded again, in that language. Either
// way the result is the one detection first would give. A fitted window is always detected this
// way (from English before any language was heard): whisper.cpp's own detection encodes the whole
// window, and detection would then depend on whether a language had been heard before.
Transcription Model::Context::detect_and_decode(const std::vector<float>& audio, const TranscribeOptions& options) const {
  Transcription result;
  const Encoding encoding = encoding_for(audio.size(), options);
  const bool fits = encoding.audio_ctx > 0;
  if (!file.multilingual() || audio.size() > WINDOW_SAMPLES || (heard_last.empty() && !fits)) {
    result.info = detect_language(audio);
    result.segments = decode(audio, result.info.language, options, result.info);
    return result;
  }
  const std::string guess = heard_last.empty() ? "en" : heard_last;
  RunInfo guessed;
  std::vector<Segment> segments = decode(audio, guess, options, guessed);
  result.info = language_of_encoded_window(encoding.state);
  result.info.decode_passes = guessed.decode_passes;
  result.info.decoder_steps = guessed.decoder_steps;
  if (result.info.language == guess) {
    result.segments = std::move(segments);
  } else {
    result.segments = decode(audio, result.info.language, options, result.info);
  }
  return result;
}

whisper_full_params Model::Context::decode_params(const std::string& language, const TranscribeOptions& options,
                                                  float temperature, int audio_ctx, StepFilter& filter) const {
  // A beam at temperature 0; retries at higher temperatures sample one sequence each, so that
  // no pass costs more than the first.
  const bool beam = options.beam_size > 1 && temperature == 0.0f;
  whisper_full_params params = whisper_full_default_params(beam ? WHISPER_SAMPLING_BEAM_SEARCH : WHISPER_SAMPLING_GREEDY);
  params.n_threads = this->options.threads;
  params.no_context = true;
  params.no_timestamps = true;
  params.single_segment = false;
  params.print_special = false;
  params.print_progress = false;
  params.print_realtime = false;
  params.print_timestamps = false;
  params.suppress_nst = true;
  params.language = language.c_str();
  params.detect_language = false;
  params.vad = false;
  params.audio_ctx = audio_ctx;
  if (beam) params.beam_search.beam_size = options.beam_size;
  params.greedy.best_of = 1;
  // One temperature per call: the retries are decided here, per window.
  params.temperature = temperature;
  params.temperature_inc = 0.0f;
  // whisper.cpp would drop a window it takes for silence; every segment goes back to the caller.
  params.logprob_thold = -INFINITY;
  params.no_speech_thold = INFINITY;
  // Without a cap of the caller's, a decode still ends before whisper.cpp's own length limit
  // (half the text context), so that a runaway decode comes back and is judged a failure.
  filter.limit = options.max_tokens > 0 ? options.max_tokens : whisper_n_text_ctx(ctx) / 2 - 8;
  params.logits_filter_callback = filter_step;
  params.logits_filter_callback_user_data = &filter;
  if (options.stop.stop_possible()) {
    // The options outlive the run; whisper.cpp only reads the token through this pointer.
    params.abort_callback = [](void* stop) { return static_cast<const std::stop_token*>(stop)->stop_requested(); };
    params.abort_callback_user_data = const_cast<std::stop_token*>(&options.stop);
  }
  return params;
}

// whisper.cpp reads the no-speech probability from a stale row of its logits (the first token's
// of the previous decode), so it is computed here: the probability of the no-speech token after
// the decoding prompt, on the window that whisper_full has just encoded.
float Model::Context::no_speech_probability(whisper_state* state, const std::string& language) const {
  std::vector<whisper_token> prompt{whisper_token_sot(ctx)};
  if (whisper_is_multilingual(ctx)) {
    prompt.push_back(whisper_token_lang(ctx, whisper_lang_id(language.c_str())));
    prompt.push_back(whisper_token_transcribe(ctx));
  }
  prompt.push_back(whisper_token_not(ctx));
  last_whisper_error.clear();
  auto lease = support::ComputeBudget::process().lease(size_t(options.threads));  // shared with concurrent calls
  if (whisper_decode_with_state(ctx, state, prompt.data(), int(prompt.size()), 0, int(lease.threads())) != 0) {
    throw TranscribeError(support::format("Whisper could not score the silence of a window%s%s",
                                          last_whisper_error.empty() ? "" : ": ", last_whisper_error));
  }
  const int n_vocab = whisper_n_vocab(ctx);
  const float* logits = whisper_get_logits_from_state(state) + (prompt.size() - 1) * size_t(n_vocab);
  const float max = *std::max_element(logits, logits + n_vocab);
  double sum = 0.0;
  for (int i = 0; i < n_vocab; ++i) sum += std::exp(double(logits[i] - max));
  return float(std::exp(double(logits[whisper_token_nosp(ctx)] - max)) / sum);
}

Pass Model::Context::decode_window(whisper_state* state, std::span<const float> window,
                                   const whisper_full_params& params, bool capped_by_caller,
                                   std::optional<float>& no_speech_prob) const {
  last_whisper_error.clear();
  {
    auto lease = support::ComputeBudget::process().lease(size_t(params.n_threads));  // shared with concurrent calls
    whisper_full_params run = params;
    run.n_threads = int(lease.threads());
    HeldErrors held;
    if (whisper_full_with_state(ctx, state, run, window.data(), int(window.size())) != 0) {
      if (run.abort_callback && run.abort_callback(run.abort_callback_user_data)) {
        held.drop_for_stop();
        throw inference::Stopped("Whisper decoding stopped");
      }
      throw TranscribeError(support::format("Whisper decoding failed%s%s", last_whisper_error.empty() ? "" : ": ",
                                            last_whisper_error));
    }
  }

  const whisper_token eot = whisper_token_eot(ctx);
  const auto& filter = *static_cast<const StepFilter*>(params.logits_filter_callback_user_data);
  Pass pass;
  std::vector<whisper_token> text_tokens;
  double window_sum = 0.0;
  int window_count = 0;
  for (int i = 0; i < whisper_full_n_segments_from_state(state); ++i) {
    Segment segment;
    segment.text = whisper_full_get_segment_text_from_state(state, i);
    double sum = 0.0;
    int count = 0;
    for (int j = 0; j < whisper_full_n_tokens_from_state(state, i); ++j) {
      const whisper_token_data token = whisper_full_get_token_data_from_state(state, i, j);
      if (token.id > eot) continue;  // other special tokens carry no text
      if (token.id < eot) text_tokens.push_back(token.id);
      sum += token.plog;
      ++count;
    }
    segment.avg_logprob = count > 0 ? float(std::min(0.0, sum / count)) : 0.0f;
    window_sum += sum;
    window_count += count;
    pass.segments.push_back(std::move(segment));
  }
  if (pass.segments.empty()) return pass;  // nothing but the end: nothing to retry
  if (!no_speech_prob) no_speech_prob = no_speech_probability(state, params.language);
  for (auto& segment : pass.segments) segment.no_speech_prob = *no_speech_prob;
  pass.avg_logprob = window_count > 0 ? std::min(0.0, window_sum / window_count) : 0.0;
  const bool runaway = !capped_by_caller && int(text_tokens.size()) >= filter.limit;
  const bool repetitive = int(text_tokens.size()) > REPETITION_WINDOW && tail_entropy(text_tokens) < REPETITIVE_ENTROPY;
  const bool improbable = pass.avg_logprob < LOW_LOGPROB && *no_speech_prob < LIKELY_NO_SPEECH;
  pass.failed = runaway || repetitive || improbable;
  return pass;
}

std::vector<Segment> Model::Context::decode(const std::vector<float>& audio, const std::string& language,
                                            const TranscribeOptions& options, RunInfo& info) const {
  std::vector<float> temperatures(std::begin(FALLBACK_TEMPERATURES), std::end(FALLBACK_TEMPERATURES));
  if (options.temperature) temperatures = {*options.temperature};

  std::vector<Segment> segments;
  for (size_t start = 0; start < audio.size(); start += WINDOW_SAMPLES) {
    const size_t length = std::min(WINDOW_SAMPLES, audio.size() - start);
    if (start > 0 && length < MIN_LAST_WINDOW_SAMPLES) break;
    const std::span<const float> window(audio.data() + start, length);
    const Encoding encoding = encoding_for(length, options);
    // When every pass looks like a failure, the most probable one is kept.
    std::optional<Pass> kept;
    std::optional<float> no_speech_prob;  // the same for every pass over the window
    for (const float temperature : temperatures) {
      StepFilter filter;
      const whisper_full_params params = decode_params(language, options, temperature, encoding.audio_ctx, filter);
      Pass pass = decode_window(encoding.state, window, params, options.max_tokens > 0, no_speech_prob);
      ++info.decode_passes;
      info.decoder_steps += filter.steps.load();
      const bool done = !pass.failed;
      if (!kept || done || pass.avg_logprob > kept->avg_logprob) kept = std::move(pass);
      if (done) break;
    }
    for (auto& segment : kept->segments) segments.push_back(std::move(segment));
  }
  return segments;
}

void LoadOptions::validate() const {
  require_option(threads >= 1, "Whisper needs at least one thread");
  require_option(device_index >= 0, "the card index cannot be negative");
}

void TranscribeOptions::validate() const {
  if (language) {
    require_option(!language->empty(), "empty language code");
    require_option(whisper_lang_id(language->c_str()) >= 0,
                   support::format("Whisper does not know the language \"%s\"", *language));
  }
  require_option(beam_size >= 1, "beam size must be at least 1");
  require_option(!temperature || (*temperature >= 0.0f && *temperature <= 1.0f), "temperature must be from 0 to 1");
  require_option(max_tokens >= 0, "the token cap cannot be negative");
}

Transcription Model::transcribe(std::span<const float> audio, const TranscribeOptions& options) const {
  options.validate();
  const ModelFileInfo& file = context_->file;
  if (options.language && file.multilingual() && whisper_lang_id(options.language->c_str()) >= file.n_languages()) {
    throw TranscribeError(support::format("this Whisper model does not know the language \"%s\"", *options.language));
  }

  std::vector<float> samples(audio.begin(), audio.end());
  if (samples.size() < MIN_SAMPLES) samples.resize(MIN_SAMPLES, 0.0f);

  std::lock_guard lock(context_->mutex);
  Transcription result;
  if (options.language) {
    // An English-only model hears English, whatever language was asked for.
    result.info.language = file.multilingual() ? *options.language : "en";
    result.segments = context_->decode(samples, result.info.language, options, result.info);
  } else {
    result = context_->detect_and_decode(samples, options);
    context_->heard_last = result.info.language;
  }
  return result;
}

std::unique_ptr<Model> load_cached_model(const std::string& size_name, const std::filesystem::path& cache_dir,
                                         const LoadOptions& options) {
  return Model::load(cached_model_path(size_name, cache_dir), options);
}

}  // namespace inference::whisper
