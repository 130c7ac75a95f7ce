#include "inference/whisper/model.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <string_view>

#include "ggml-backend.h"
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

// The first error whisper.cpp reported on this thread since the call began: the cause, where
// later lines only report that the call failed.
thread_local std::string last_whisper_error;

void forward_log(ggml_log_level level, const char* text, void*) {
  if (level != GGML_LOG_LEVEL_WARN && level != GGML_LOG_LEVEL_ERROR) return;  // progress chatter
  std::string message = text ? text : "";
  while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
  if (message.empty()) return;
  if (level == GGML_LOG_LEVEL_ERROR) {
    if (last_whisper_error.empty()) last_whisper_error = message;
    support::log::error("whisper.cpp: %s", message);
  } else {
    support::log::warning("whisper.cpp: %s", message);
  }
}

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

// Ends every sequence once it holds `limit` tokens, by leaving only end-of-text possible.
void cap_tokens(whisper_context* ctx, whisper_state*, const whisper_token_data*, int n_tokens, float* logits,
                void* user_data) {
  const int limit = *static_cast<const int*>(user_data);
  if (n_tokens < limit) return;
  const whisper_token eot = whisper_token_eot(ctx);
  const int n_vocab = whisper_n_vocab(ctx);
  for (int i = 0; i < n_vocab; ++i) {
    if (i != eot) logits[i] = -INFINITY;
  }
}

}  // namespace

struct Model::Context {
  whisper_context* ctx = nullptr;
  ModelFileInfo file;
  LoadOptions options;
  bool on_gpu = false;
  mutable std::mutex mutex;  // one whisper.cpp state per model: decodes take turns

  ~Context() {
    if (ctx) whisper_free(ctx);
  }

  RunInfo detect_language(const std::vector<float>& audio) const;
  std::vector<Segment> decode(const std::vector<float>& audio, const std::string& language,
                              const TranscribeOptions& options) const;
};

Model::Model(std::unique_ptr<Context> context) : context_(std::move(context)) {}
Model::~Model() = default;

std::unique_ptr<Model> Model::load(const std::filesystem::path& file, const LoadOptions& options) {
  route_whisper_logs();
  if (options.threads < 1) throw std::invalid_argument("Whisper needs at least one thread");
  auto context = std::make_unique<Context>();
  context->file = check_model_file(file);
  context->options = options;

  whisper_context_params params = whisper_context_default_params();
  params.use_gpu = false;
  if (options.device == DeviceKind::Cuda) {
    if (!has_gpu_device(options.device_index)) {
      throw GpuUnavailable(support::format("no CUDA device %d in this build", options.device_index));
    }
    params.use_gpu = true;
    params.gpu_device = options.device_index;
    context->on_gpu = true;
  }

  last_whisper_error.clear();
  context->ctx = whisper_init_from_file_with_params(file.c_str(), params);
  if (!context->ctx) {
    const std::string reason = last_whisper_error.empty() ? "whisper.cpp refused it" : last_whisper_error;
    throw ModelError(support::format("Whisper model file %s could not be loaded: %s", file.string(), reason));
  }
  return std::unique_ptr<Model>(new Model(std::move(context)));
}

bool Model::multilingual() const { return context_->file.multilingual(); }
int Model::threads() const { return context_->options.threads; }
bool Model::on_gpu() const { return context_->on_gpu; }

RunInfo Model::Context::detect_language(const std::vector<float>& audio) const {
  RunInfo info;
  if (!file.multilingual()) {
    info.language = "en";
    info.all_language_probs.push_back({"en", 1.0f});
    return info;
  }
  auto lease = support::ComputeBudget::process().lease(size_t(options.threads));  // shared with concurrent calls
  const int threads = int(lease.threads());
  if (whisper_pcm_to_mel(ctx, audio.data(), int(audio.size()), threads) != 0) {
    throw TranscribeError("Whisper could not compute the audio features");
  }
  std::vector<float> probs(size_t(whisper_lang_max_id()) + 1, 0.0f);
  if (whisper_lang_auto_detect(ctx, 0, threads, probs.data()) < 0) {
    throw TranscribeError("Whisper language detection failed");
  }
  // whisper.cpp scores every language it knows; keep those of this model's vocabulary.
  const int known = std::min<int>(file.n_languages(), int(probs.size()));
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

std::vector<Segment> Model::Context::decode(const std::vector<float>& audio, const std::string& language,
                                            const TranscribeOptions& options) const {
  const bool beam = options.beam_size > 1;
  whisper_full_params params = whisper_full_default_params(beam ? WHISPER_SAMPLING_BEAM_SEARCH : WHISPER_SAMPLING_GREEDY);
  auto lease = support::ComputeBudget::process().lease(size_t(this->options.threads));  // shared with concurrent calls
  params.n_threads = int(lease.threads());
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
  if (beam) params.beam_search.beam_size = options.beam_size;
  if (options.temperature) {
    params.temperature = *options.temperature;
    params.temperature_inc = 0.0f;  // that temperature only: no retries
  }
  int limit = options.max_tokens;
  if (limit > 0) {
    params.logits_filter_callback = cap_tokens;
    params.logits_filter_callback_user_data = &limit;
  }

  last_whisper_error.clear();
  if (whisper_full(ctx, params, audio.data(), int(audio.size())) != 0) {
    throw TranscribeError(support::format("Whisper decoding failed%s%s", last_whisper_error.empty() ? "" : ": ",
                                          last_whisper_error));
  }

  const whisper_token eot = whisper_token_eot(ctx);
  std::vector<Segment> segments;
  const int n_segments = whisper_full_n_segments(ctx);
  for (int i = 0; i < n_segments; ++i) {
    Segment segment;
    segment.text = whisper_full_get_segment_text(ctx, i);
    segment.no_speech_prob = whisper_full_get_segment_no_speech_prob(ctx, i);
    double sum = 0.0;
    int count = 0;
    for (int j = 0; j < whisper_full_n_tokens(ctx, i); ++j) {
      const whisper_token_data token = whisper_full_get_token_data(ctx, i, j);
      if (token.id >= eot) continue;  // special tokens carry no text
      sum += token.plog;
      ++count;
    }
    segment.avg_logprob = count > 0 ? float(std::min(0.0, sum / count)) : 0.0f;
    segments.push_back(std::move(segment));
  }
  return segments;
}

Transcription Model::transcribe(std::span<const float> audio, const TranscribeOptions& options) const {
  if (options.beam_size < 1) throw TranscribeError("beam size must be at least 1");
  if (options.language && options.language->empty()) throw TranscribeError("empty language code");
  if (options.language) {
    const int id = whisper_lang_id(options.language->c_str());
    if (id < 0 || id >= std::max(1, context_->file.n_languages())) {
      throw TranscribeError(support::format("Whisper does not know the language \"%s\"", *options.language));
    }
  }

  std::vector<float> samples(audio.begin(), audio.end());
  if (samples.size() < MIN_SAMPLES) samples.resize(MIN_SAMPLES, 0.0f);

  std::lock_guard lock(context_->mutex);
  Transcription result;
  if (options.language) {
    result.info.language = *options.language;
  } else {
    result.info = context_->detect_language(samples);
  }
  result.segments = context_->decode(samples, result.info.language, options);
  if (options.language) {
    // Report what whisper.cpp actually decoded in (English-only models ignore the request).
    const int id = whisper_full_lang_id(context_->ctx);
    if (id >= 0) result.info.language = whisper_lang_str(id);
  }
  return result;
}

std::unique_ptr<Model> load_cached_model(const std::string& size_name, const std::filesystem::path& cache_dir,
                                         const LoadOptions& options) {
  return Model::load(cached_model_path(size_name, cache_dir), options);
}

}  // namespace inference::whisper
