/*
 * start checks, in order, for a running call, an empty language, a code not in the table and a
 * missing voice, and returns the user's message for the first that holds. Otherwise it picks a
 * sentence, queues play on the one-thread runner and returns "". play synthesises the sentence and
 * either writes it as a WAV under fake_out or hands it to the play hook. Its failures are only
 * logged.
 */
#include "vorlang/live/voice_test.h"

#include "support/files.h"
#include "support/log.h"
#include "vorlang/config/tables.h"
#include "vorlang/config/values.h"
#include "vorlang/output/output.h"

namespace vorlang::live {

namespace {

// This is a linear search of SAY_TEST, returning "" when the language has no built-in sentence.
std::string sentence(const std::string& lang) {
  for (const auto& s : SAY_TEST)
    if (s.lang == lang) return std::string(s.text);
  return "";
}

}  // namespace

std::string VoiceTest::start(const std::string& device, const std::string& lang, bool call_running,
                             const std::shared_ptr<Translator>& translator) {
  if (call_running) return "Test it when no call is on: the microphones would hear it.";
  if (lang.empty()) return "Choose a language for this output, then test its voice.";
  // The code names a file in test mode: only the table's codes are taken.
  if (!find_language(lang)) return "No voice for " + lang + ".";
  std::shared_ptr<platforms::Voice> voice;
  try {
    voice = hooks_.voice(lang);
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  std::string text = sentence(lang);
  // The sentence is the language's own if it has one, else the English sentence translated when
  // en→lang is ready, else the English sentence. A failed translation is only logged, so it falls
  // back to English.
  if (text.empty() && translator && translator->ready("en", lang)) {
    try {
      text = translator->translate(sentence("en"), "en", lang, {}).text;
    } catch (const std::exception& e) {
      support::log::info("say test: %s", std::string(e.what()));
    }
  }
  if (text.empty()) text = sentence("en");
  // Everything is captured by value, because start returns before play runs.
  runner_.submit([this, device, lang, voice, text] { play(device, lang, voice, text); });
  return "";
}

void VoiceTest::play(const std::string& device, const std::string& lang, const std::shared_ptr<platforms::Voice>& voice,
                     const std::string& text) {
  const std::string where = device.empty() ? "default" : device;
  try {
    // Errors from here on are logged, not returned: the caller has already had its empty answer.
    const platforms::Spoken sound = voice->generate(text, 0, 1.0);
    if (hooks_.fake_out)
      support::write_file_atomic(*hooks_.fake_out / ("test-" + lang + ".wav"),
                                 said_wav(sound.samples, sound.sample_rate));
    else
      hooks_.play(sound, device);
    support::log::info("say test: %s on %s", lang, where);
  } catch (const std::exception& e) {
    support::log::warning("say test failed (%s): %s", where, std::string(e.what()));
  }
}

}  // namespace vorlang::live
