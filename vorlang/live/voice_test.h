// The voice test: how translations into one language will sound on one output device, spoken
// from a background thread before a call. Its answer is a message for the user, empty when
// the test has started.
//
//   VoiceTest test(hooks);
//   std::string message = test.start(device, "es", call_running, translator);
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platforms/spoken.h"
#include "platforms/voices.h"
#include "vorlang/live/task_pool.h"
#include "vorlang/translation/translator.h"

namespace vorlang::live {

struct VoiceTestHooks {
  // The voice of a language; throws std::runtime_error with the user's text when there is none.
  std::function<std::shared_ptr<platforms::Voice>(const std::string& lang)> voice;
  // Plays the sound on the device ("" for the default output) and waits until it has played.
  std::function<void(const platforms::Spoken&, const std::string& device)> play;
  // Test output: the sound is written here as "test-<lang>.wav" instead of played.
  std::optional<std::filesystem::path> fake_out;
};

class VoiceTest {
 public:
  explicit VoiceTest(VoiceTestHooks hooks) : hooks_(std::move(hooks)), runner_("say-test", 1) {}

  // Refuses while a call runs; tests run one after another.
  std::string start(const std::string& device, const std::string& lang, bool call_running,
                    const std::shared_ptr<Translator>& translator);
  // Waits until every started test has finished (tests and a clean exit).
  void finish() { runner_.shutdown(); }

 private:
  void play(const std::string& device, const std::string& lang, const std::shared_ptr<platforms::Voice>& voice,
            const std::string& text);

  VoiceTestHooks hooks_;
  TaskPool runner_;
};

}  // namespace vorlang::live
