// The voice for a language: the operating system's own voice when it has one, else the
// neural voice module's, else an error whose message tells the user how to add a voice.
//
//   Voices voices(system_voices(), neural_voices());
//   if (voices.available("es")) std::shared_ptr<platforms::Voice> voice = voices.get("es");
//
// Thread-safe: the players, the engine and the pages ask at once; one listing runs at a time.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "platforms/voices.h"
#include "support/clock.h"
#include "vorlang/output/espeak_voice.h"

namespace vorlang {

// A voice of the operating system, as its lister gives it; callers never look inside.
using VoiceRecord = std::variant<platforms::VoiceEntry, EspeakEntry>;

// The operating system's voices: Windows and macOS through the platform layer, espeak-ng on
// other systems. Tests substitute their own.
class PlatformVoices {
 public:
  virtual ~PlatformVoices() = default;
  // Slow (a child process or a registry walk); the lookup caches it.
  virtual std::vector<VoiceRecord> list() = 0;
  virtual std::optional<VoiceRecord> pick(const std::vector<VoiceRecord>& voices, const std::string& lang,
                                          int lcid) = 0;
  virtual std::unique_ptr<platforms::Voice> make(const VoiceRecord& record) = 0;
  // What the user is told when the language with this English name has no voice.
  virtual std::string hint(const std::string& language) = 0;
};

// This system's voices.
std::shared_ptr<PlatformVoices> system_voices();

// The neural voice module, seen from here: which languages it offers and their voice. `get`
// throws std::runtime_error with a final user message (for instance while the voice is still
// downloading, which it then has started).
class NeuralVoices {
 public:
  virtual ~NeuralVoices() = default;
  virtual bool offered(const std::string& lang) = 0;
  virtual std::shared_ptr<platforms::Voice> get(const std::string& lang) = 0;
};

// The neural voice module of this build, or null when the build leaves it out.
std::shared_ptr<NeuralVoices> neural_voices();

class Voices {
 public:
  // How long a listing of the platform's voices is used again.
  static constexpr double LIST_TTL_S = 30.0;

  // `neural` null: the module is absent and offers nothing.
  explicit Voices(std::shared_ptr<PlatformVoices> platform = system_voices(),
                  std::shared_ptr<NeuralVoices> neural = neural_voices(),
                  std::shared_ptr<support::Clock> clock = support::system_clock());

  // The platform's voice record for a language code, or none. A code outside the language
  // table is answered without listing.
  std::optional<VoiceRecord> find(const std::string& lang);
  // True when the platform or the neural module has a voice for the code.
  bool available(const std::string& lang);
  // A voice for the code; throws std::runtime_error with the user's hint when there is none.
  std::shared_ptr<platforms::Voice> get(const std::string& lang);

 private:
  std::shared_ptr<const std::vector<VoiceRecord>> all_locked();

  std::shared_ptr<PlatformVoices> platform_;
  std::shared_ptr<NeuralVoices> neural_;
  std::shared_ptr<support::Clock> clock_;
  std::mutex lock_;  // guards listed_: one listing at a time
  // Shared with the lookups that use it, so that a lookup copies no listing.
  std::pair<double, std::shared_ptr<const std::vector<VoiceRecord>>> listed_{
      0.0, std::make_shared<const std::vector<VoiceRecord>>()};
};

}  // namespace vorlang
