// The neural voice module: a local voice for languages that the operating system cannot speak
// (Ukrainian). A voice that is not on disk yet is never waited for: asking for it starts its
// download in the background and fails at once with a message meant for the user.
//
//   if (sonatel::offered("uk")) {
//     try {
//       std::shared_ptr<platforms::Voice> voice = sonatel::get("uk");
//       platforms::Spoken clip = voice->generate("Добрий день!");  // clip.samples at clip.sample_rate
//     } catch (const sonatel::NotReady& e) {
//       show(e.what());  // "Downloading the Ukrainian voice (73 MB, first time only). ..."
//     }
//   }
#pragma once

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platforms/voices.h"

namespace sonatel {

// A language code the voice catalogue does not hold; what() is the code.
class LookupError : public std::out_of_range {
 public:
  using std::out_of_range::out_of_range;
};

// The voice is downloading, or its download failed; what() is the final text for the user.
class NotReady : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// True when the module has a voice for the language (and may download it).
bool offered(std::string_view lang);

// The loaded voice of `lang`, loaded on first use and shared by every caller afterwards. Throws
// LookupError for a language without a voice, NotReady while the voice's files are not on disk
// (their download then runs in the background), and the voice's own error when its files are
// damaged (std::runtime_error). Safe from any thread; the voice serialises its model runs.
std::shared_ptr<platforms::Voice> get(const std::string& lang);

// Download progress: the voice's label ("the Ukrainian voice") and the fraction of its bytes held
// (0 to 1). Called on the download thread; an empty hook reports nothing.
using ProgressHook = std::function<void(const std::string& label, double fraction)>;
void set_progress(ProgressHook hook);

}  // namespace sonatel
