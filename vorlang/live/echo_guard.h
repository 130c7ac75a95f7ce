// Decides whether a phrase that just ended on one input is a second copy of a voice heard
// elsewhere: the far party's voice coming back through the loudspeakers, a person with their
// own microphone heard by the room microphone, or a translation the application is speaking.
//
//   EchoGuard guard(cfg, clock, heard_in);
//   if (guard.heard_elsewhere(*inp, phrase, inputs, outputs)) drop(phrase);
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "support/clock.h"
#include "vorlang/audio/input.h"
#include "vorlang/live/live_config.h"
#include "vorlang/live/phrase_cutter.h"
#include "vorlang/output/spoken_output.h"

namespace vorlang::live {

// The share (0..1) of a phrase's loud pieces whose signal matches another input's audio of
// the same moments: (phrase at 16 kHz, time of its first block, that input's recent blocks).
using HeardIn = std::function<double(std::span<const int16_t>, double, const std::vector<RecentEntry>&)>;

class EchoGuard {
 public:
  EchoGuard(const LiveConfig& cfg, std::shared_ptr<support::Clock> clock, HeardIn heard_in);

  // True to drop the phrase. May wait (up to far_wait_s per far input) for a far input's
  // audio loop to catch up with the phrase.
  bool heard_elsewhere(const Input& inp, const Phrase& phrase, const std::vector<std::shared_ptr<Input>>& inputs,
                       const std::vector<std::shared_ptr<SpokenOutput>>& outputs) const;

 private:
  bool far_echo(const Input& inp, const Phrase& phrase, const std::vector<double>& voiced, std::size_t last_speaking,
                const Input& far) const;

  LiveConfig cfg_;
  std::shared_ptr<support::Clock> clock_;
  HeardIn heard_in_;
};

}  // namespace vorlang::live
