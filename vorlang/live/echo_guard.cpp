/*
 * Decides whether a phrase that ended on an input without the far flag copies sound heard
 * elsewhere, by testing the times of its voiced pieces. heard_elsewhere first asks far_echo about
 * each far input. far_echo waits briefly for that input's activity to pass the phrase, needs it
 * speaking at half or more of those times, and then has heard_in_ compare the audio itself against
 * echo_heard. A room input is then checked against own-microphone inputs and audible outputs by
 * the half rule alone, with no signal comparison.
 */
#include "vorlang/live/echo_guard.h"

#include "support/log.h"

namespace vorlang::live {

EchoGuard::EchoGuard(const LiveConfig& cfg, std::shared_ptr<support::Clock> clock, HeardIn heard_in)
    : cfg_(cfg), clock_(std::move(clock)), heard_in_(std::move(heard_in)) {}

bool EchoGuard::far_echo(const Input& inp, const Phrase& phrase, const std::vector<double>& voiced,
                         std::size_t last_speaking, const Input& far) const {
  const double deadline = clock_->now() + cfg_.far_wait_s;
  // The wait ends once the far input shows activity at or past the last voiced time plus
  // far_margin_s, when it reports no activity at all, or after far_wait_s.
  const double reach = voiced.back() + cfg_.far_margin_s;
  for (;;) {
    const auto newest = far.last_activity_time();
    if (!newest || *newest >= reach || clock_->now() >= deadline) break;
    clock_->sleep(cfg_.far_poll_s);
  }
  std::size_t covered = 0;
  for (double t : voiced)
    if (far.speaking_at(t)) ++covered;
  // Half or more must be covered: with 5 voiced times, 3 covered passes (3 ≥ 2.5) and 2 fails.
  if (static_cast<double>(covered) < static_cast<double>(voiced.size()) / 2.0) return false;
  Samples audio;
  // The audio runs from the first piece through the last voiced one, with silent pieces between
  // them included and none after.
  for (std::size_t i = 0; i <= last_speaking; ++i) audio.insert(audio.end(), phrase[i].f->begin(), phrase[i].f->end());
  // Without a comparison function r is 0.0, so the phrase is kept unless echo_heard is 0 or below.
  const double r = heard_in_ ? heard_in_(audio, phrase.front().at, far.recent()) : 0.0;
  if (r >= cfg_.echo_heard) {
    support::log::info("dropped a phrase on %s: computer audio heard through the speakers (%.2f)", inp.label(), r);
    return true;
  }
  support::log::info("kept a phrase on %s over computer audio (%.2f)", inp.label(), r);
  return false;
}

bool EchoGuard::heard_elsewhere(const Input& inp, const Phrase& phrase,
                                const std::vector<std::shared_ptr<Input>>& inputs,
                                const std::vector<std::shared_ptr<SpokenOutput>>& outputs) const {
  std::vector<double> voiced;
  std::size_t last_speaking = 0;
  for (std::size_t i = 0; i < phrase.size(); ++i)
    if (phrase[i].speaking) {
      voiced.push_back(phrase[i].at);
      last_speaking = i;
    }
  if (voiced.empty() || inp.far) return false;

  for (const auto& other : inputs)
    if (other && other->far && far_echo(inp, phrase, voiced, last_speaking, *other)) return true;

  std::vector<const Input*> others;
  // Own-microphone inputs are compared only for a room input (no fixed speaker); an own-microphone
  // phrase is tested against audible outputs only.
  if (!inp.speaker)
    for (const auto& other : inputs)
      if (other && other.get() != &inp && other->speaker) others.push_back(other.get());
  std::vector<const SpokenOutput*> loud;
  for (const auto& out : outputs)
    if (out && out->audible()) loud.push_back(out.get());
  if (others.empty() && loud.empty()) return false;

  auto heard_at = [&](double t) {
    for (const Input* o : others)
      if (o->speaking_at(t)) return true;
    for (const SpokenOutput* o : loud)
      if (o->playing_at(t)) return true;
    return false;
  };
  std::size_t covered = 0;
  for (double t : voiced)
    if (heard_at(t)) ++covered;
  if (static_cast<double>(covered) < static_cast<double>(voiced.size()) / 2.0) return false;

  bool speaking_out = false;
  for (const SpokenOutput* o : loud)
    if (o->playing_at(voiced.front())) speaking_out = true;
  support::log::info("dropped a phrase on %s: %s", inp.label(),
                     speaking_out ? "a translation being spoken" : "heard on someone's own mic");
  return true;
}

}  // namespace vorlang::live
