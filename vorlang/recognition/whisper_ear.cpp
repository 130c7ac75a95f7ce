/*
 * Runs a Whisper model for recognition. The constructor places the model on the card or the
 * processor, derives the beam, dual and partial settings from that placement and the model name,
 * and warms the model with silence. decode sends each run either to the card's "hear" worker or
 * runs it on the calling thread. transcribe settles the language in one of four ways: a fixed or
 * single language, a confident detection, a redecode in the usual or most likely language, or a
 * comparison of scores across several decodes. text_of turns segments into a line, giving "" for
 * silence.
 */
#include "vorlang/recognition/whisper_ear.h"

#include <algorithm>
#include <set>
#include <stdexcept>

#include "inference/common/errors.h"
#include "support/log.h"
#include "support/text.h"
#include "support/utf8.h"
#include "vorlang/config/card_workers.h"
#include "vorlang/config/constants.h"
#include "vorlang/config/module.h"
#include "vorlang/config/prompts.h"
#include "vorlang/config/tables.h"
#include "vorlang/recognition/text_rules.h"
#include "vorlang/recognition/word_chars.h"

namespace vorlang::recognition {
namespace {

// Built once on first use from the prompt tables and shared by every ear afterwards.
const std::set<std::string>& silence_phrases() {
  static const std::set<std::string> phrases = make_prompts({}).SILENCE_PHRASES;
  return phrases;
}

// On the processor there is always one beam. On a card, "large-v3" gets 5, any other large model 3
// (for example "large-v2"), and every smaller model 2.
int beam_for(bool on_gpu, const std::string& name) {
  if (!on_gpu) return 1;
  if (name == "large-v3") return 5;
  if (name.starts_with("large")) return 3;
  return 2;
}

// False when `code` is none, so an absent usual or detected language never counts as allowed.
bool contains(std::span<const std::string> list, const std::optional<std::string>& code) {
  return code && std::find(list.begin(), list.end(), *code) != list.end();
}

// A language handed to the model must be one of the system's languages.
const std::optional<std::string>& checked(const std::optional<std::string>& lang) {
  // Fails before the model sees an unknown code; none passes through unchanged so that the model
  // detects the language.
  if (lang && !find_language(*lang)) throw std::invalid_argument("unknown language code: " + *lang);
  return lang;
}

}  // namespace

WhisperEarOptions WhisperEarOptions::from_module() {
  const Constants& c = constants();
  // Fills cpus, live_words and forced_model in that order; fit_audio_context and fit_partials keep
  // their defaults of false and true.
  return {c.CPUS, c.LIVE_WORDS, c.WHISPER_MODEL};
}

WhisperEar::WhisperEar(const Device& dev, const std::string& name, std::shared_ptr<const WhisperRuntime> runtime,
                       const WhisperEarOptions& options) {
  const auto path = whisper_path(*runtime, name);
  std::string where = "CPU";
  // Only a device with an index is tried as a card.
  if (dev.index) {
    support::log::info("loading Whisper %s on %s", name, dev.name);
    try {
      model_ = runtime->load(path, {.card = dev.index, .threads = 2});
      where = dev.short_name();
    } catch (const CardUnavailable& e) {
      support::log::warning("GPU unavailable (%s); using the CPU",
                            support::utf8::cut(support::utf8::repair(e.what()), 120));
    }
  }
  if (where == "CPU") {
    // Keeps four processors free, with at least two threads: 8 cpus give 4 threads, while 4 or 5
    // cpus give 2.
    const int threads = std::max(options.cpus - 4, 2);
    support::log::info("loading Whisper %s on the CPU (%d threads)", name, threads);
    model_ = runtime->load(path, {.card = std::nullopt, .threads = threads});
  }
  on_gpu_ = where != "CPU";
  dev_ = on_gpu_ ? dev : CPU;
  beam_ = beam_for(on_gpu_, name);
  // The several-language comparison in transcribe runs only for a large model on a card.
  dual_ = on_gpu_ && name.starts_with("large");
  fit_audio_context_ = !on_gpu_ && options.fit_audio_context;
  // Both fitting settings apply only on the processor, and fitting the whole audio context implies
  // fitting partials as well.
  fit_partials_ = !on_gpu_ && (options.fit_audio_context || options.fit_partials);
  // Partials are on with a card, with a forced model, or when live words are on for the tiny and
  // base models.
  partials_ = on_gpu_ || (options.live_words && (name == "tiny" || name == "base")) || !options.forced_model.empty();
  label_ = "Whisper " + name + " (" + where + ")";

  // One second of zeros (RATE samples) goes through both the full path and the partial path, so
  // the first real phrase does not pay for warm-up.
  const std::vector<int16_t> silence(RATE, 0);
  transcribe(silence, std::nullopt, std::nullopt);
  quick(silence, "es");
}

WhisperDecoded WhisperEar::decode(const std::vector<float>& pcm, const std::optional<std::string>& lang, int beam,
                                  std::optional<float> temperature, bool partial, std::stop_token stop) const {
  // Partial decodes follow fit_partials_, and all other decodes follow fit_audio_context_.
  const WhisperDecode options{checked(lang), beam, temperature, partial ? fit_partials_ : fit_audio_context_,
                              std::move(stop)};
  auto job = [this, &pcm, options] { return model_->decode(pcm, options); };
  if (on_gpu_) return on_card("hear", dev_, job);
  return job();
}

std::string WhisperEar::text_of(const std::vector<WhisperSegment>& segments) {
  std::vector<std::string> texts;
  double most_doubt = 0.0;
  bool any_kept = false;
  for (const auto& s : segments) {
    // A segment is dropped only when both tests hold: no_speech 0.7 with logprob -1.2 is dropped,
    // but 0.7 with -0.5 is kept.
    if (s.no_speech_prob > 0.6 && s.avg_logprob < -1.0) continue;
    // most_doubt ends as the highest no_speech_prob among the kept segments, and stays 0 when none
    // is kept.
    most_doubt = any_kept ? std::max(most_doubt, s.no_speech_prob) : s.no_speech_prob;
    any_kept = true;
    if (auto t = support::text::strip(s.text); !t.empty()) texts.push_back(std::move(t));
  }
  const std::string text = clean_text(support::text::join(texts, " "));
  std::vector<std::string> words;
  for (const auto& w : bare_words(text)) words.push_back(support::utf8::encode(w));
  // Compares the bare words joined by single spaces, so punctuation and case variants of a silence
  // phrase still match. A match is blanked only when some kept segment doubted speech above 0.25,
  // so a confident one is kept.
  if (silence_phrases().count(support::text::join(words, " ")) && most_doubt > 0.25) return "";
  return text;
}

double WhisperEar::score_of(const std::vector<WhisperSegment>& segments) {
  // An empty run scores -9.0, so any run with segments and a mean above that beats it.
  if (segments.empty()) return -9.0;
  double sum = 0.0;
  for (const auto& s : segments) sum += s.avg_logprob;
  return sum / static_cast<double>(segments.size());
}

Heard WhisperEar::transcribe(Pcm16 audio, const std::optional<std::string>& fixed,
                             const std::optional<std::string>& usual, std::span<const std::string> allowed) const {
  if (allowed.empty()) allowed = default_languages();
  const std::vector<float> pcm = to_float(audio);

  // A fixed language, or a single allowed one, needs no detection: one decode in that language.
  if (given(fixed) || allowed.size() == 1) {
    const std::string lang = given(fixed) ? *fixed : allowed.front();
    return {lang, text_of(decode(pcm, lang, beam_).segments)};
  }

  // The run without a language both detects the language and gives a decode in it, which is reused
  // below when it is allowed.
  const WhisperDecoded detected = decode(pcm, std::nullopt, beam_);
  const std::string& lang = detected.info.language;
  // A detection of 0.9 or more in an allowed language is taken as it is.
  if (contains(allowed, lang) && detected.info.language_probability >= LANG_SURE_PROBABILITY)
    return {lang, text_of(detected.segments)};

  std::vector<std::string> likely(allowed.begin(), allowed.end());
  const auto probability = [&](const std::string& code) {
    for (const auto& [c, p] : detected.info.language_probs)
      if (c == code) return p;
    return 0.0;
  };
  // Allowed languages ordered by detection probability, highest first. A language missing from
  // language_probs counts as 0, and the stable sort keeps ties in the caller's order.
  std::stable_sort(likely.begin(), likely.end(),
                   [&](const std::string& a, const std::string& b) { return probability(a) > probability(b); });

  if (!dual_) {
    // Without the comparison, the detection stands when it is allowed and either no allowed usual
    // language exists or it is that language. Otherwise there is one redecode, in the usual
    // language if allowed, else in the most likely allowed one. For example, "fr" detected with
    // allowed {es, en} and no usual language redecodes in likely.front().
    if (contains(allowed, lang) && (!contains(allowed, usual) || lang == *usual))
      return {lang, text_of(detected.segments)};
    const std::string other = contains(allowed, usual) ? *usual : likely.front();
    return {other, text_of(decode(pcm, other, beam_).segments)};
  }

  // A large model on a card: decode the likely languages and compare their scores.
  std::vector<std::pair<std::string, std::vector<WhisperSegment>>> runs;
  // The detected language's decode is reused as a run instead of being decoded again.
  if (contains(allowed, lang)) runs.emplace_back(lang, detected.segments);
  // Candidates are the two most likely allowed languages plus the usual one. The check below skips
  // any language already run, so each language is decoded at most once.
  std::vector<std::string> candidates(likely.begin(), likely.begin() + std::min<size_t>(2, likely.size()));
  if (contains(allowed, usual)) candidates.push_back(*usual);
  for (const auto& code : candidates) {
    if (std::any_of(runs.begin(), runs.end(), [&](const auto& r) { return r.first == code; })) continue;
    runs.emplace_back(code, decode(pcm, code, beam_).segments);
  }
  std::vector<double> scores;
  for (const auto& r : runs) scores.push_back(score_of(r.second));
  size_t best = 0;
  for (size_t i = 1; i < runs.size(); ++i)
    if (scores[i] > scores[best]) best = i;
  if (contains(allowed, usual)) {
    for (size_t i = 0; i < runs.size(); ++i)
      if (runs[i].first == *usual && i != best && scores[best] - scores[i] < LANG_SWITCH_LEAD) best = i;
  }
  return {runs[best].first, text_of(runs[best].second)};
}

Heard WhisperEar::quick(Pcm16 audio, const std::optional<std::string>& lang,
                        std::span<const std::string> allowed) const {
  // A default stop token is never asked, so the optional always holds a value here.
  return *quick_unless_stopped(audio, lang, allowed, {});
}

std::optional<Heard> WhisperEar::quick_unless_stopped(Pcm16 audio, const std::optional<std::string>& lang,
                                                      std::span<const std::string> allowed,
                                                      std::stop_token stop) const {
  if (allowed.empty()) allowed = default_languages();
  const std::vector<float> pcm = to_float(audio);
  // A language that is not given is left as none, so the model detects it.
  const std::optional<std::string> asked = given(lang) ? lang : std::nullopt;
  WhisperDecoded decoded;
  try {
    // A partial decode is greedy, with beam 1 and temperature 0, and fitted according to
    // fit_partials_.
    decoded = decode(pcm, asked, 1, 0.0f, true, stop);
  } catch (const inference::Stopped&) {
    // A stop asked during encoding or decoding ends the decode with inference::Stopped, reported
    // here as none.
    return std::nullopt;
  }
  std::string got;
  // Unlike transcribe, there is no probability threshold and no redecode: the asked language, else
  // the detection when it is allowed, else the first allowed language.
  if (asked) {
    got = *asked;
  } else if (contains(allowed, decoded.info.language)) {
    got = decoded.info.language;
  } else {
    got = allowed.front();
  }
  return Heard{got, text_of(decoded.segments)};
}

}  // namespace vorlang::recognition
