/*
 * Reopens an input whose audio has stopped, once no block has come for mic_timeout_s and no
 * reopening was tried for mic_retry_s. It tells the pages and the calls, then closes, resets and
 * reopens the source, and ends a running call if the rate changed.
 */
#include "vorlang/live/watchdog.h"

#include <string>

#include "support/log.h"

namespace vorlang::live {

double Watchdog::check(Input& inp, double last_frame, double last_try) {
  const double now = clock_->now();
  // Both waits must have passed. For example, with a timeout of 5 s and a retry of 10 s, a block 6
  // s ago but a try 3 s ago returns last_try unchanged.
  if (now - last_frame < cfg_.mic_timeout_s || now - last_try < cfg_.mic_retry_s) return last_try;
  const std::string label = inp.label().empty() ? std::string("Microphone") : inp.label();
  // The warning is logged only while no problem is set, so later retries of the same outage add no
  // log lines.
  if (inp.problem().empty())
    support::log::warning("no audio from %s for %.0f s; reopening it", inp.label(), now - last_frame);
  inp.set_problem(label + " stopped sending audio. Reconnecting\u2026");
  host_.send_status();
  calls_.audio_stopped();
  inp.source->close();
  inp.source->reset();
  try {
    const int rate = inp.source->open();
    if (rate != inp.rate) {
      inp.rate = rate;
      if (calls_.current()) calls_.end();
    }
  } catch (const std::exception& e) {
    inp.set_problem(label + " unavailable (" + e.what() + "). Retrying\u2026");
    host_.send_status();
  }
  // This returns now even when opening threw, so the next attempt waits another mic_retry_s.
  return now;
}

}  // namespace vorlang::live
