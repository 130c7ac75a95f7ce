// The live call pipeline: opens the inputs the speaker list asks for, runs one audio loop per
// input that meters, decides speech, records into the running call and cuts phrases, and one
// worker that recognises each phrase, finds its speaker, joins continuations and makes the
// transcript lines, which are translated, delivered to the pages and the call's transcript,
// and spoken on the outputs in other languages.
//
//   auto pipeline = std::make_shared<LivePipeline>(host);     // host: the engine
//   pipeline->run();                                          // blocks until stop is set
//   pipeline->run("/calls/old.wav");                          // a replay: returns at its end
//   pipeline->start_now.set();                                // the page asks for a call
//   pipeline->set_speaker(12, 1);                             // the page corrects a line
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "support/clock.h"
#include "support/sync.h"
#include "vorlang/audio/input.h"
#include "vorlang/engine/live/echo_guard.h"
#include "vorlang/engine/live/line_table.h"
#include "vorlang/engine/live/live_config.h"
#include "vorlang/engine/live/live_host.h"
#include "vorlang/engine/live/spoken_memory.h"
#include "vorlang/engine/live/task_pool.h"
#include "vorlang/engine/live/voice_test.h"
#include "vorlang/engine/live/work_item.h"
#include "vorlang/recordings/call.h"

namespace vorlang::live {

// What a new call is made from.
struct CallSpec {
  std::filesystem::path outdir;
  std::string engine_label;
  std::map<int, int> rates;
  std::optional<std::string> source;
  std::string keep = "all";
  std::map<int, std::vector<Block>> prefixes;
  std::map<int, std::string> devices;
};
using CallFactory = std::function<std::shared_ptr<Call>(const CallSpec&)>;

struct PipelineOptions {
  LiveConfig cfg;
  std::shared_ptr<support::Clock> clock = support::system_clock();
  // The echo score of a phrase against a far input's audio; empty scores 0.
  HeardIn heard_in;
  // Empty: a real Call.
  CallFactory make_call;
  std::size_t pool_threads = 4;
  // The voice test's voices and playback.
  VoiceTestHooks voice_test;
};

class LivePipeline : public std::enable_shared_from_this<LivePipeline> {
 public:
  explicit LivePipeline(LiveHost& host, PipelineOptions options = {});
  ~LivePipeline();
  LivePipeline(const LivePipeline&) = delete;
  LivePipeline& operator=(const LivePipeline&) = delete;

  // The engine's main loop; see the file comment. Errors from building the inputs or from a
  // call start of the replay leave it.
  void run(const std::optional<std::filesystem::path>& replay = std::nullopt);

  support::Event stop;       // the program is to stop
  support::Event rebuild;    // the input layout of the settings changed
  support::Event start_now;  // the page asked for a call while none runs

  // Starts a call, or returns the running one; sends the "call" event either way.
  std::shared_ptr<Call> start_call();
  // Ends the running call (none when none ran); sends the "call" event either way.
  std::shared_ptr<Call> end_call();
  std::shared_ptr<Call> call() const;

  // The page's correction of a line's speaker, sent again and written into the line's own
  // call's transcript (also an ended one); an unknown line or speaker changes nothing.
  void set_speaker(int64_t seq, int idx);
  // Speaks the test sentence of `lang` on `device` in the background; a message for the user,
  // empty when the test started.
  std::string say_test(const std::string& device, const std::string& lang);
  // Waits until every queued phrase is done and no translation is queued or running, at most
  // `timeout` seconds (may be infinite).
  void drain(double timeout);

  // State the engine's status, settings and page snapshots read.
  std::vector<std::shared_ptr<Input>> inputs() const;
  // Installs inputs made elsewhere (a replay's one input, tests) as the current set.
  void set_inputs(std::vector<std::shared_ptr<Input>> inputs);
  std::size_t behind() const { return work_q_.size(); }
  // The last display delays, oldest first.
  std::vector<double> lags() const;
  void clear_lags();
  const LineTable& lines() const { return lines_; }
  std::shared_ptr<recognition::Speakers> speakers() const;
  std::optional<std::filesystem::path> source_file() const;
  bool said_by_us(const std::string& lang, const std::string& text) const;

  // Ends the worker, the translation pool and the speech timers (tests and a clean exit).
  void shutdown();

  // Steps of the pipeline, public for the engine's tests.
  std::vector<std::shared_ptr<Input>> build_inputs();
  void loop(const std::shared_ptr<Input>& inp);
  double watchdog(Input& inp, double last_frame, double last_try);
  void hear(const WorkItem& item);
  void translate(const LinePtr& ln, int version, const std::shared_ptr<Translator>& tr,
                 const std::vector<std::string>& context, const std::shared_ptr<Call>& call);
  void send_line(const LinePtr& ln, const std::shared_ptr<Call>& call);
  void start_worker();
  // Hands a work item to the worker, as the audio loops do.
  void queue(WorkItem item);

 private:
  struct LoopState;
  using WorkMessage = std::optional<WorkItem>;  // none: the worker ends

  void block(const std::shared_ptr<Input>& inp, LoopState& st, Block raw, std::optional<double> captured);
  void dispatch(WorkKind kind, const std::shared_ptr<Input>& inp, int64_t seq, const Phrase& phrase, bool decimated,
                double t0,
                double dur, const std::shared_ptr<Call>& call, bool cut);
  void drop(int64_t seq);
  void drop_live(Input& inp);
  void record(Call& call, const Input& inp, std::span<const int16_t> block);
  bool take_start_request();
  void worker();
  // True for a final live phrase that waited more than max_behind_s; it is dropped, and the page
  // told once until the queue has run empty.
  bool skip_if_late(const WorkItem& item);
  void partial(const WorkItem& item);
  void push_status();
  void open_input(Input& inp);
  void run_input(const std::shared_ptr<Input>& inp, bool open_first);
  void start_inputs();
  void stop_inputs();
  void schedule_speech(const LinePtr& ln);
  void speak(const LinePtr& ln, int version);
  std::shared_ptr<Call> make_call(const CallSpec& spec);

  LiveHost& host_;
  const LiveConfig cfg_;
  const std::shared_ptr<support::Clock> clock_;
  const EchoGuard echo_;
  CallFactory call_factory_;

  std::recursive_mutex call_lock_;  // start and end of calls; before inputs_lock_
  mutable std::mutex call_ptr_lock_;
  std::shared_ptr<Call> call_;
  std::shared_ptr<recognition::Speakers> speakers_;  // guarded by call_ptr_lock_

  mutable std::mutex inputs_lock_;
  std::vector<std::shared_ptr<Input>> inputs_;
  std::map<const Input*, std::shared_ptr<support::Event>> loop_done_;  // guarded by inputs_lock_

  std::mutex start_now_lock_;
  std::atomic<int64_t> seq_{0};
  mutable std::mutex source_lock_;
  std::optional<std::filesystem::path> source_file_;

  LineTable lines_;
  support::BlockingQueue<WorkMessage> work_q_;
  std::atomic<int> reported_behind_{0};
  bool skipping_ = false;  // the worker is skipping phrases that waited too long; worker thread only
  std::thread worker_;
  std::unique_ptr<TaskPool> pool_;

  mutable std::mutex lags_lock_;
  std::deque<double> lags_;
  SpokenMemory spoken_;
  VoiceTest voice_test_;

  std::mutex timers_lock_;
  std::condition_variable timers_idle_;
  std::map<int64_t, uint64_t> speak_timers_;  // line seq -> token of its pending timer
  uint64_t next_timer_ = 0;
  int live_timers_ = 0;
};

}  // namespace vorlang::live
