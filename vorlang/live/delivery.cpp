#include "vorlang/live/delivery.h"

#include <optional>

#include "support/log.h"
#include "vorlang/live/phrase_drops.h"

namespace vorlang::live {

LineDelivery::LineDelivery(LiveHost& host, const LiveConfig& cfg, std::shared_ptr<support::Clock> clock,
                           LineTable& lines, CallKeeper& calls, Speech& speech, std::function<void()> report_status,
                           std::size_t pool_threads)
    : host_(host),
      cfg_(cfg),
      clock_(std::move(clock)),
      lines_(lines),
      calls_(calls),
      speech_(speech),
      report_status_(std::move(report_status)),
      pool_("translate", pool_threads) {}

void LineDelivery::translate_and_send(const LinePtr& ln, const std::shared_ptr<Call>& call) {
  auto tr = host_.translator();
  if (tr && host_.runs_inline(*tr)) return translate(ln, ln->version(), tr, {}, call);
  send_line(ln, call);
  if (!tr) return;
  const int version = ln->version();
  auto context = lines_.context(host_.names(), 8, ln->seq());
  // The pipeline outlives its pool: finish() runs the pool's jobs first.
  pool_.submit([this, ln, version, tr, context, call] { translate(ln, version, tr, context, call); });
}

void LineDelivery::send_line(const LinePtr& ln, const std::shared_ptr<Call>& call) { deliver(ln, call, call); }

void LineDelivery::deliver(const LinePtr& ln, const std::shared_ptr<Call>& owner,
                           const std::shared_ptr<Call>& transcript) {
  const double now = clock_->now();
  std::optional<double> lag;
  // A line of a call that a later one has replaced on the pages goes into its own call's
  // transcript only: it is neither shown, nor counted as shown, nor spoken. Its phrase ends for
  // the pages as one heard as nothing (its row went with its call).
  const bool shown = lines_.show_for(owner, [&] {
    ln->update([&](LineData& d) {
      if ((!d.translation.empty() || !d.error.empty()) && d.shown_version != d.version && d.heard_at != 0.0) {
        d.shown_version = d.version;
        lag = now - d.heard_at;
      }
    });
    host_.bus().send(line_event(ln->snapshot()));
  });
  if (!shown) drop_phrase(host_.bus(), ln->seq());
  if (shown && lag) {
    {
      std::lock_guard lock(lags_lock_);
      lags_.push_back(*lag);
      while (lags_.size() > cfg_.lags_keep) lags_.pop_front();
    }
    support::log::info("line %d on screen %.1f s after the speaker paused", static_cast<long long>(ln->seq()), *lag);
    report_status_();
    speech_.schedule(ln);
  }
  if (transcript) transcript->put(ln->snapshot());
}

void LineDelivery::set_speaker(int64_t seq, int idx) {
  // The line goes back into its own call's transcript while that call runs; once it ended only
  // the page hears of the change (the transcript was closed as it stood), and never a call
  // started since.
  const auto [ln, owner] = lines_.find_owned(seq);
  const auto speakers_setting = host_.settings().value("speakers", support::Json::array());
  if (!ln || idx < 0 || idx >= static_cast<int>(speakers_setting.size())) return;
  const LineData before = ln->snapshot();
  auto speakers = calls_.speakers();
  if (speakers && static_cast<std::size_t>(idx) < speakers->size()) speakers->reassign(before.parts, idx);
  ln->update([&](LineData& d) { d.speaker = idx; });
  // The merge state follows the correction: the chosen speaker goes on in this line, and the
  // former speaker's next phrase no longer joins a line now shown as someone else's.
  lines_.move_speaker(ln, before.speaker, idx);
  deliver(ln, owner, owner && owner == calls_.current() ? owner : nullptr);
}

std::vector<double> LineDelivery::lags() const {
  std::lock_guard lock(lags_lock_);
  return {lags_.begin(), lags_.end()};
}

void LineDelivery::clear_lags() {
  std::lock_guard lock(lags_lock_);
  lags_.clear();
}

}  // namespace vorlang::live
