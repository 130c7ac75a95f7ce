/*
 * Wraps a loaded NeMo transducer as an Ear on the processor. The constructor checks the encoder
 * file, loads through the given loader and runs once on silence. Each call then feeds float
 * samples to the transducer, cleans the raw text and settles the language: either the speaker's
 * fixed code or the text rules' guess.
 */
#include "vorlang/recognition/parakeet_ear.h"

#include <vector>

#include "support/log.h"
#include "vorlang/config/constants.h"
#include "vorlang/config/module.h"
#include "vorlang/recognition/text_rules.h"

namespace vorlang::recognition {
namespace {

// A partial transcript from the model's raw text: Parakeet names no language, the text rules guess it.
Heard partial_heard(const std::string& raw, const std::optional<std::string>& lang,
                    std::span<const std::string> allowed) {
  // Partials always run the guess, with `lang` passed through to it; only transcribe takes a fixed
  // code as it is.
  std::string text = clean_text(raw);
  std::string guessed = guess_lang(text, lang, allowed);
  return {std::move(guessed), std::move(text)};
}

}  // namespace

ParakeetEarOptions ParakeetEarOptions::from_module() { return {constants().PARAKEET_THREADS, constants().LIVE_WORDS}; }

ParakeetEar::ParakeetEar(const std::filesystem::path& folder, const TransducerLoader& loader,
                         const ParakeetEarOptions& options)
    : partials_(options.live_words) {
  TransducerFiles files = parakeet_files(folder);
  files.owner = options.owner;
  // Only a name with nothing at it is missing: whatever stands there is the loader's to name.
  if (!support::status_no_follow(files.encoder))
    throw ModelFilesMissing(folder.string() + " missing. Install Sprevo again.");
  support::log::info("loading Parakeet on the CPU (%d threads)", options.threads);
  rec_ = loader(files, options.threads);
  // This run on RATE zero samples has its text discarded. If the loaded model cannot run, the
  // constructor fails here rather than on the first phrase.
  run(std::vector<int16_t>(RATE, 0));
}

std::string ParakeetEar::run(Pcm16 audio) const { return rec_->recognize(to_float(audio)); }

Heard ParakeetEar::transcribe(Pcm16 audio, const std::optional<std::string>& fixed,
                              const std::optional<std::string>& usual, std::span<const std::string> allowed) const {
  std::string text = clean_text(run(audio));
  // A non-empty fixed code is returned without guessing; an empty string counts as not given.
  if (given(fixed)) return {*fixed, std::move(text)};
  std::string lang = guess_lang(text, usual, allowed);
  return {std::move(lang), std::move(text)};
}

Heard ParakeetEar::quick(Pcm16 audio, const std::optional<std::string>& lang,
                         std::span<const std::string> allowed) const {
  return partial_heard(run(audio), lang, allowed);
}

std::optional<Heard> ParakeetEar::quick_unless_stopped(Pcm16 audio, const std::optional<std::string>& lang,
                                                       std::span<const std::string> allowed,
                                                       std::stop_token stop) const {
  const std::optional<std::string> raw = rec_->recognize_unless_stopped(to_float(audio), stop);
  // None from the transducer means it stopped early, and no cleaning or guessing is done then.
  if (!raw) return std::nullopt;
  return partial_heard(*raw, lang, allowed);
}

}  // namespace vorlang::recognition
