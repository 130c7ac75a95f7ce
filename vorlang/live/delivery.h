// Line delivery: each shown version of a line goes to the pages (the "line" event) and to its
// call's transcript, with its display delay kept and its speech scheduled; lines are
// translated inline (the local translator) or on the translation pool, or parked until their
// model has been fetched; and the page's correction of a line's speaker.
//
//   LineDelivery delivery(host, cfg, clock, lines, calls, speech, report_status, 4);
//   delivery.translate_and_send(line, call);      // a new version of a line
//   delivery.translate(line, version, tr, context, call);   // a parked line whose model came
//   delivery.set_speaker(12, 1);                  // the page corrects a line
//   std::vector<double> delays = delivery.lags();
//
// Thread rules: every function may be called from any thread (the worker, the pool, the
// engine's jobs, page requests). The lags lock is a leaf; the pool has its own (see the lock
// order in lock_order.h). finish() ends the pool after its queued jobs.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/clock.h"
#include "support/sync.h"
#include "vorlang/live/calls.h"
#include "vorlang/live/line_table.h"
#include "vorlang/live/live_config.h"
#include "vorlang/live/live_host.h"
#include "vorlang/live/lock_order.h"
#include "vorlang/live/speech.h"
#include "vorlang/live/task_pool.h"

namespace vorlang::live {

class LineDelivery {
 public:
  // `report_status`: the backlog or the delays changed; the engine's status is to be sent.
  LineDelivery(LiveHost& host, const LiveConfig& cfg, std::shared_ptr<support::Clock> clock, LineTable& lines,
               CallKeeper& calls, Speech& speech, std::function<void()> report_status, std::size_t pool_threads);

  // A new version of a line: translated inline by the local translator, else shown at once and
  // translated on the pool.
  void translate_and_send(const LinePtr& ln, const std::shared_ptr<Call>& call);
  // Translates one version of a line, or parks it while its model is fetched; shown either way
  // unless a newer version came meanwhile.
  void translate(const LinePtr& ln, int version, const std::shared_ptr<Translator>& tr,
                 const std::vector<std::string>& context, const std::shared_ptr<Call>& call);
  // Shows the line on the pages and writes it into `call`'s transcript (none: the pages only).
  // Once a later call has started, a line of `call` goes into its transcript only, and the
  // pages hear that its phrase ended unseen (a "drop").
  void send_line(const LinePtr& ln, const std::shared_ptr<Call>& call);
  // The page's correction of a line's speaker, sent again and written into the line's own
  // call's transcript while it runs; an unknown line or speaker changes nothing.
  void set_speaker(int64_t seq, int idx);

  // The last display delays, oldest first.
  std::vector<double> lags() const;
  void clear_lags();
  // Translations queued or running on the pool.
  std::size_t pending() const { return pool_.pending(); }
  void finish() { pool_.shutdown(); }

 private:
  // Shows the line while the pages show `owner`, then writes it into `transcript` (may be none).
  void deliver(const LinePtr& ln, const std::shared_ptr<Call>& owner, const std::shared_ptr<Call>& transcript);

  LiveHost& host_;
  const LiveConfig cfg_;
  const std::shared_ptr<support::Clock> clock_;
  LineTable& lines_;
  CallKeeper& calls_;
  Speech& speech_;
  const std::function<void()> report_status_;

  mutable support::RankedMutex lags_lock_{lock_order::leaf, "LineDelivery lags"};
  std::deque<double> lags_;
  TaskPool pool_;
};

}  // namespace vorlang::live
