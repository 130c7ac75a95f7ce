// The phrase worker: one thread takes the audio loops' work items in order, turns partial
// items into interim transcripts and final items into lines (speaker, recognition, joining a
// speaker's unfinished line, the line table, then line delivery), skips live phrases that
// waited too long, and keeps the pages' backlog figure current. A partial transcript whose
// phrase ends meanwhile is given up as the phrase's final item arrives, where the recogniser can:
// it would never be shown, and the line waits behind it.
//
//   PhraseWorker worker(host, cfg, clock, lines, calls, delivery, speech);
//   worker.start();
//   worker.queue(make_work_item(...));     // from any audio loop
//   worker.behind();                       // items waiting
//   worker.stop();                         // after the items queued before it
//
// Thread rules: queue(), behind(), unfinished() and report_status() may be called from any
// thread; start() and stop() from the pipeline's owner. hear() runs one final item on the
// calling thread: the worker's, or a test's while no worker runs. The queue's lock and the lock
// of the partial under way are leaves (see lock_order.h); the skipping state belongs to the
// worker thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "support/clock.h"
#include "support/sync.h"
#include "vorlang/live/calls.h"
#include "vorlang/live/delivery.h"
#include "vorlang/live/line_table.h"
#include "vorlang/live/live_config.h"
#include "vorlang/live/live_host.h"
#include "vorlang/live/lock_order.h"
#include "vorlang/live/speech.h"
#include "vorlang/live/work_item.h"

namespace vorlang::live {

class PhraseWorker {
 public:
  PhraseWorker(LiveHost& host, const LiveConfig& cfg, std::shared_ptr<support::Clock> clock, LineTable& lines,
               CallKeeper& calls, LineDelivery& delivery, Speech& speech);
  ~PhraseWorker();
  PhraseWorker(const PhraseWorker&) = delete;
  PhraseWorker& operator=(const PhraseWorker&) = delete;

  void start();
  // Ends the thread once the items queued before have been dealt with.
  void stop();
  void queue(WorkItem item);
  // Items waiting to be taken.
  std::size_t behind() const { return queue_.size(); }
  // Items queued or being dealt with.
  std::size_t unfinished() const { return queue_.unfinished(); }
  // Records the backlog the pages were told and asks the engine to send its status.
  void report_status();
  // A final phrase becomes a line of its call (or is dropped), on the calling thread.
  void hear(const WorkItem& item);

 private:
  using Message = std::optional<WorkItem>;  // none: the worker ends

  void run();
  // True for a final live phrase that waited more than max_behind_s; it is dropped, and the page
  // told once until the queue has run empty.
  bool skip_if_late(const WorkItem& item);
  // The "error" row of a phrase that failed, while the pages show its call.
  void show_error(const WorkItem& item, const std::string& text);
  void partial(const WorkItem& item);
  // The stop of the partial transcript of `item` now under way; forgotten by end_partial().
  std::stop_token begin_partial(const WorkItem& item);
  void end_partial();

  // The steps of hear().
  struct Speaker;
  struct Said;
  Speaker speaker_of(const WorkItem& item);
  // The cloud recogniser hears the phrase with the recent lines; false: nothing to keep.
  bool hear_in_cloud(const CloudHear& cloud, const WorkItem& item, Said& said);
  // The phrase goes on the speaker's unfinished line, heard again with it; that line, or null.
  LinePtr join_previous(const WorkItem& item, const Speaker& who, const recognition::Ear& ear, Said& said);
  // The phrase heard on its own; false: nothing to keep (silence, or our own speech heard back).
  bool hear_alone(const WorkItem& item, const Speaker& who, const recognition::Ear& ear, Said& said);
  // A new line of the phrase, in the table while its call runs.
  LinePtr new_line(const WorkItem& item, const Speaker& who, const Said& said);
  // Terms and the time heard, then the line goes to translation and the pages.
  void hand_on(const WorkItem& item, const LinePtr& ln, const Said& said);

  LiveHost& host_;
  const LiveConfig cfg_;
  const std::shared_ptr<support::Clock> clock_;
  LineTable& lines_;
  CallKeeper& calls_;
  LineDelivery& delivery_;
  Speech& speech_;

  support::BlockingQueue<Message> queue_;
  support::RankedMutex partial_lock_{lock_order::leaf, "PhraseWorker partial"};
  const Input* partial_inp_ = nullptr;  // the phrase of the partial under way, by input and seq
  int64_t partial_seq_ = 0;
  std::stop_source partial_stop_;
  std::atomic<int> reported_behind_{0};
  bool skipping_ = false;  // worker thread only
  std::thread thread_;
};

}  // namespace vorlang::live
