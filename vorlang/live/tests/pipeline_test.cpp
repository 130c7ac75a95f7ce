#include "vorlang/live/live_pipeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <set>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <thread>

#include "support/files.h"
#include "support/testing/eventually.h"
#include "support/testing/log_capture.h"
#include "support/testing/temp_dir.h"
#include "vorlang/live/testing/fake_host.h"
#include "vorlang/live/tests/stepping_clock.h"

namespace vorlang::live {
namespace {

using support::testing::eventually;
using testing::SETTLE;

using testing::FakeHost;
using testing::ScriptedSource;
using testing::SteppingClock;

class PipelineTest : public ::testing::Test {
 protected:
  void SetUp() override { host.dir = dir.path(); }
  std::shared_ptr<LivePipeline> make(PipelineOptions options = {}) {
    auto p = std::make_shared<LivePipeline>(host, std::move(options));
    host.calls = &p->calls();
    return p;
  }
  // One 16 kHz input, installed as the pipeline's only input.
  std::shared_ptr<Input> install(LivePipeline& p, std::optional<int> speaker = std::nullopt) {
    auto source = std::make_shared<ScriptedSource>("room", RATE);
    auto inp = std::make_shared<Input>(0, source, speaker, std::vector<int>{0, 1});
    inp->set_label("room");
    installed = {inp};
    p.inputs().install(installed);
    return inp;
  }
  WorkItem item(const std::shared_ptr<Input>& inp, int64_t seq, double t0, double t1,
                const std::shared_ptr<Call>& call) {
    return testing::phrase_item(inp, seq, t0, t1, call);
  }

  support::testing::TempDir dir;
  FakeHost host;
  std::vector<std::shared_ptr<Input>> installed;
};

TEST_F(PipelineTest, LinesJoinWhileTheSpeakerGoesOnAndStartAnewAfterASentence) {
  auto p = make();
  auto inp = install(*p, 0);
  auto call = p->calls().start();
  host.ear_ptr->answers = {{"en", "and then"}, {"en", "and then we left."}, {"en", "Bye."}};
  p->worker().hear(item(inp, 1, 0.0, 2.0, call));
  p->worker().hear(item(inp, 2, 3.5, 5.0, call));  // 1.5 s after an unfinished line: joined
  p->worker().hear(item(inp, 3, 5.5, 6.0, call));  // after a finished sentence: a new line
  const auto views = p->lines().views();
  ASSERT_EQ(views.size(), 2u);
  EXPECT_EQ(views[0].text, "and then we left.");
  EXPECT_EQ(views[0].parts, (std::vector<int64_t>{1, 2}));
  EXPECT_EQ(views[0].version, 1);
  EXPECT_EQ(views[0].end, 5.0);
  EXPECT_EQ(views[0].translation, "es:and then we left.");
  EXPECT_EQ(views[1].seq, 3);
  EXPECT_EQ(host.events_of("drop").size(), 1u);
  EXPECT_EQ(host.events_of("drop")[0]["seq"], 2);
  p->calls().end();
}

TEST_F(PipelineTest, ALateResultOfAnEndedCallNeverTouchesTheNextCall) {
  auto p = make();
  auto inp = install(*p, 0);
  auto old_call = p->calls().start();
  p->calls().end();
  auto new_call = p->calls().start();
  host.ear_ptr->answers = {{"en", "late words"}, {"en", "new words"}};
  p->worker().hear(item(inp, 1, 0.0, 1.0, old_call));
  EXPECT_TRUE(p->lines().views().empty());
  EXPECT_EQ(p->lines().last_line(), nullptr);
  p->worker().hear(item(inp, 2, 0.5, 1.5, new_call));  // would have joined the late line
  ASSERT_EQ(p->lines().views().size(), 1u);
  EXPECT_EQ(p->lines().views()[0].parts, (std::vector<int64_t>{2}));
  p->calls().end();
  const std::string old_text = support::read_file(old_call->txt_path()).value_or("");
  const std::string new_text = support::read_file(new_call->txt_path()).value_or("");
  EXPECT_NE(old_text.find("late words"), std::string::npos);
  EXPECT_EQ(new_text.find("late words"), std::string::npos);
}

TEST_F(PipelineTest, SpeakerCorrection) {
  auto p = make();
  auto inp = install(*p);
  auto call = p->calls().start();
  host.ear_ptr->answers = {{"en", "Hello there."}};
  p->worker().hear(item(inp, 1, 0.0, 1.0, call));
  const std::size_t sent = host.events_of("line").size();
  p->delivery().set_speaker(99, 1);  // no such line
  p->delivery().set_speaker(1, -1);  // no such speaker
  p->delivery().set_speaker(1, 2);
  EXPECT_EQ(host.events_of("line").size(), sent);
  p->delivery().set_speaker(1, 1);
  const auto lines = host.events_of("line");
  ASSERT_EQ(lines.size(), sent + 1);
  EXPECT_EQ(lines.back()["speaker"], 1);
  EXPECT_EQ(p->lines().last_by(1), p->lines().find(1));
  EXPECT_EQ(p->lines().views()[0].version, 0);  // not translated again
  p->calls().end();
  EXPECT_NE(support::read_file(call->txt_path()).value_or("").find("Bob"), std::string::npos);
  // After the end the correction reaches the page only: the ended call's transcript stays as it was.
  p->delivery().set_speaker(1, 0);
  EXPECT_EQ(host.events_of("line").back()["speaker"], 0);
  const std::string ended = support::read_file(call->txt_path()).value_or("");
  EXPECT_NE(ended.find("Bob"), std::string::npos);
}

// A correction moves the line in the merge state too. The chosen speaker's next phrase goes on in
// the corrected line instead of splitting the sentence into a second line...
TEST_F(PipelineTest, AfterACorrectionTheChosenSpeakerGoesOnInTheCorrectedLine) {
  auto p = make();
  auto inp = install(*p);
  auto call = p->calls().start();
  host.ear_ptr->answers = {{"en", "and then"}, {"en", "and then we left."}};
  p->worker().hear(item(inp, 1, 0.0, 1.0, call));  // heard as Ana
  p->delivery().set_speaker(1, 1);                   // it was Bob
  p->worker().hear(item(inp, 2, 1.5, 2.5, call));  // Bob goes on
  const auto views = p->lines().views();
  ASSERT_EQ(views.size(), 1u);
  EXPECT_EQ(views[0].speaker, 1);
  EXPECT_EQ(views[0].text, "and then we left.");
  EXPECT_EQ(views[0].parts, (std::vector<int64_t>{1, 2}));
  p->calls().end();
}

// ...and the former speaker's next phrase no longer joins a line that is now shown as someone
// else's.
TEST_F(PipelineTest, AfterACorrectionTheFormerSpeakerStartsALineOfTheirOwn) {
  auto p = make();
  auto inp = install(*p, 0);  // Ana's own microphone
  auto call = p->calls().start();
  host.ear_ptr->answers = {{"en", "and then"}, {"en", "so we left."}};
  p->worker().hear(item(inp, 1, 0.0, 1.0, call));
  p->delivery().set_speaker(1, 1);  // Bob spoke into Ana's microphone
  p->worker().hear(item(inp, 2, 1.5, 2.5, call));
  const auto views = p->lines().views();
  ASSERT_EQ(views.size(), 2u);
  EXPECT_EQ(views[0].speaker, 1);
  EXPECT_EQ(views[0].text, "and then");
  EXPECT_EQ(views[0].parts, (std::vector<int64_t>{1}));
  EXPECT_EQ(views[1].speaker, 0);
  EXPECT_EQ(views[1].text, "so we left.");
  p->calls().end();
}

// A call ends and the next starts while a phrase of the first is being recognised: its line
// stays out of the new call's table, so no correction can write it into the new transcript.
TEST_F(PipelineTest, ALineOfACallThatEndedDuringItsRecognitionStaysOutOfTheNextCall) {
  auto p = make();
  auto inp = install(*p);
  auto first = p->calls().start();
  std::shared_ptr<Call> next;
  host.ear_ptr->by_length = [&](std::size_t) {
    p->calls().end();
    next = p->calls().start();
    return recognition::Heard{"en", "Late words."};
  };
  p->worker().hear(item(inp, 1, 0.0, 1.0, first));
  EXPECT_EQ(p->lines().find(1), nullptr);
  EXPECT_EQ(p->lines().last_line(), nullptr);
  p->delivery().set_speaker(1, 1);
  p->calls().end();
  EXPECT_NE(support::read_file(first->txt_path()).value_or("").find("Late words."), std::string::npos);
  EXPECT_EQ(support::read_file(next->txt_path()).value_or("").find("Late words."), std::string::npos);
}

// The rows a page and a phone show, one per sequence number, as their scripts keep them: the PC
// page starts a new transcript when another call starts; the phone empties its feed when a call
// ends, when one starts after none, and when another call replaces the one shown.
struct ShownRows {
  std::set<int64_t> page, phone;
};

ShownRows shown_rows(const std::vector<support::Json>& events) {
  ShownRows rows;
  std::string page_call, phone_call;
  bool phone_active = false;
  for (const auto& ev : events) {
    const std::string type = ev.value("type", "");
    if (type == "call") {
      const bool active = ev.value("active", false);
      const std::string name = ev.value("name", "");
      if (active && name != page_call) rows.page.clear();
      if (active) page_call = name;
      if (!active || !phone_active || name != phone_call) rows.phone.clear();
      phone_active = active;
      phone_call = active ? name : "";
    } else if (type == "pending" || type == "partial" || type == "line" || type == "error") {
      rows.page.insert(ev["seq"].get<int64_t>());
      rows.phone.insert(ev["seq"].get<int64_t>());
    } else if (type == "drop") {
      rows.page.erase(ev["seq"].get<int64_t>());
      rows.phone.erase(ev["seq"].get<int64_t>());
    }
  }
  return rows;
}

// Translations wait until the test lets them go.
class HeldTranslator : public testing::FakeTranslator {
 public:
  Translation translate(const std::string& text, const std::string& src, const std::string& tgt,
                        const std::vector<std::string>& context) override {
    go.wait(std::chrono::duration<double>(SETTLE).count());
    return FakeTranslator::translate(text, src, tgt, context);
  }
  support::Event go;
};

// A call ends with phrases still queued and the next starts at once. The first call's lines,
// recognised or translated after that start, go into its own transcript only: none reaches the
// second call's events, page rows, phone view or transcript.
TEST_F(PipelineTest, LinesOfAnEndedCallNeverReachTheNextCall) {
  auto held = std::make_shared<HeldTranslator>();
  held->is_inline = false;  // translated on the pool, so a translation can finish after the start
  host.tr = held;
  // Each phrase is told by its length: 1 s, 2 s, 3 s and 4 s (which fails) in the first call,
  // half a second in the second; the first call's later phrases are recognised only after the
  // second call started.
  host.ear_ptr->by_length = [&](std::size_t samples) {
    if (samples > RATE * 3 / 2) held->go.wait(std::chrono::duration<double>(SETTLE).count());
    if (samples > RATE * 7 / 2) throw std::runtime_error("the recogniser failed");
    const char* text = samples < RATE * 3 / 4   ? "Second call."
                       : samples < RATE * 3 / 2 ? "First call, heard."
                       : samples < RATE * 5 / 2 ? "First call, queued."
                                                : "First call, queued last.";
    return recognition::Heard{"en", text};
  };
  auto p = make();
  auto inp = install(*p);
  p->worker().start();
  // Queued now: none is skipped as having waited too long.
  auto queued = [&](int64_t seq, double t0, double t1, const std::shared_ptr<Call>& call) {
    WorkItem w = item(inp, seq, t0, t1, call);
    w.wall = 0.0;
    return w;
  };
  auto first = p->calls().start();
  p->worker().queue(queued(1, 0.0, 1.0, first));
  ASSERT_TRUE(eventually([&] { return host.events_of("line").size() == 1; }, SETTLE));  // shown untranslated
  p->worker().queue(queued(2, 3.0, 5.0, first));
  p->worker().queue(queued(3, 6.0, 9.0, first));
  p->worker().queue(queued(4, 10.0, 14.0, first));
  p->calls().end();
  auto second = p->calls().start();
  ASSERT_NE(first->name(), second->name());
  p->worker().queue(queued(5, 0.0, 0.5, second));
  held->go.set();
  p->drain(std::chrono::duration<double>(SETTLE).count());

  const auto events = host.events();
  const auto started = std::find_if(events.begin(), events.end(), [&](const support::Json& ev) {
    return ev["type"] == "call" && ev["active"] == true && ev["name"] == second->name();
  });
  ASSERT_NE(started, events.end());
  std::set<int64_t> after_start;
  for (auto ev = started; ev != events.end(); ++ev)
    if ((*ev)["type"] == "line" || (*ev)["type"] == "error") after_start.insert((*ev)["seq"].get<int64_t>());
  EXPECT_EQ(after_start, std::set<int64_t>{5});
  const ShownRows rows = shown_rows(events);
  EXPECT_EQ(rows.page, std::set<int64_t>{5});
  EXPECT_EQ(rows.phone, std::set<int64_t>{5});
  EXPECT_EQ(p->delivery().lags().size(), 1u);  // only the second call's line was shown translated

  p->calls().end();
  const std::string first_text = support::read_file(first->txt_path()).value_or("");
  const std::string second_text = support::read_file(second->txt_path()).value_or("");
  for (const char* words : {"es:First call, heard.", "First call, queued.", "First call, queued last."})
    EXPECT_NE(first_text.find(words), std::string::npos) << words << "\n" << first_text;
  EXPECT_EQ(second_text.find("First call"), std::string::npos) << second_text;
  EXPECT_NE(second_text.find("es:Second call."), std::string::npos) << second_text;
}

TEST_F(PipelineTest, WatchdogReopensASilentInputAtMostEveryThreeSeconds) {
  support::testing::LogCapture logs;
  auto clock = std::make_shared<SteppingClock>(100.0);
  PipelineOptions options;
  options.clock = clock;
  auto p = make(options);
  Watchdog watchdog(options.cfg, clock, host, p->calls());
  auto source = std::make_shared<ScriptedSource>("", MIC_RATE);
  Input inp(0, source, std::nullopt, {0});
  inp.rate = MIC_RATE;

  double last_try = 100.0;
  clock->set(102.9);  // 2.9 s silent, but not 3 s since the loop began
  EXPECT_EQ(watchdog.check(inp, 100.0, last_try), 100.0);
  EXPECT_EQ(source->opens, 0);
  clock->set(103.0);
  last_try = watchdog.check(inp, 100.0, last_try);
  EXPECT_EQ(last_try, 103.0);
  EXPECT_EQ(inp.problem(), "Microphone stopped sending audio. Reconnecting\u2026");
  EXPECT_EQ(source->closes, 1);
  EXPECT_EQ(source->resets, 1);
  EXPECT_EQ(source->opens, 1);
  EXPECT_TRUE(logs.contains("no audio from  for 3 s; reopening it"));

  source->fail_next("device gone");
  clock->set(105.9);
  EXPECT_EQ(watchdog.check(inp, 100.0, last_try), last_try);
  clock->set(106.0);
  last_try = watchdog.check(inp, 100.0, last_try);
  EXPECT_EQ(inp.problem(), "Microphone unavailable (device gone). Retrying\u2026");
  EXPECT_EQ(logs.text().find("reopening it", logs.text().find("reopening it") + 1), std::string::npos);

  // Back at another rate: the running call ends.
  p->calls().start();
  source->set_rate(RATE);
  clock->set(109.0);
  watchdog.check(inp, 100.0, last_try);
  EXPECT_EQ(inp.rate.load(), RATE);
  EXPECT_EQ(p->calls().current(), nullptr);
}

TEST_F(PipelineTest, AStalledSourceIsReopenedByItsLoopAndClearedByItsNextBlock) {
  PipelineOptions options;
  options.cfg.frame_wait_s = 0.01;
  options.cfg.mic_timeout_s = 0.05;
  options.cfg.mic_retry_s = 0.05;
  auto p = make(std::move(options));
  auto source = std::make_shared<ScriptedSource>("stalled", RATE);
  auto inp = std::make_shared<Input>(0, source, std::nullopt, std::vector<int>{0});
  inp->set_label("stalled");
  std::thread loop([&] { p->loops().loop(inp); });
  EXPECT_TRUE(eventually([&] { return source->opens >= 2; }, SETTLE));
  EXPECT_EQ(inp->problem(), "stalled stopped sending audio. Reconnecting\u2026");
  source->push(Block(480, 0));
  EXPECT_TRUE(eventually([&] { return inp->problem().empty(); }, SETTLE));
  inp->stop.set();
  loop.join();
}

TEST_F(PipelineTest, ALayoutChangeEndsTheCallAndReopensEveryInput) {
  support::testing::LogCapture logs;
  auto p = make();
  std::thread main_loop([&] { p->run(); });
  ASSERT_TRUE(eventually([&] { return host.made_sources().size() == 1 && p->inputs().current().size() == 1; }, SETTLE));
  auto call = p->calls().start();
  host.set_settings(support::Json::parse(
      R"({"speakers":[{"name":"Ana","mic":"desk"},{"name":"Bob"}],"mic":"","loopback":"","keep":"all"})"));
  p->control().request_rebuild();
  ASSERT_TRUE(eventually([&] { return host.made_sources().size() == 3 && p->inputs().current().size() == 2; }, SETTLE));
  EXPECT_EQ(p->calls().current(), nullptr);
  EXPECT_GE(host.made_sources()[0]->closes.load(), 1);
  EXPECT_TRUE(logs.contains("microphones changed; reopening them"));
  EXPECT_NE(support::read_file(call->txt_path()).value_or("").find("ended"), std::string::npos);
  p->control().request_stop();
  main_loop.join();
}

// A call that no audio starts lapses after the wait: the page is told, and audio that comes
// later starts nothing.
TEST_F(PipelineTest, ARequestedCallThatNoAudioStartsLapsesAfterTheWait) {
  auto clock = std::make_shared<SteppingClock>(500.0);
  PipelineOptions options;
  options.clock = clock;
  auto p = make(options);
  std::thread main_loop([&] { p->run(); });
  ASSERT_TRUE(eventually([&] { return host.made_sources().size() == 1 && p->inputs().current().size() == 1; }, SETTLE));
  p->calls().request();
  clock->set(500.0 + options.cfg.call_wait_s - 1.0);
  EXPECT_TRUE(p->calls().requested());
  clock->set(500.0 + options.cfg.call_wait_s);
  // The note is the last thing the lapse does, so once it is out the request is gone too.
  EXPECT_TRUE(eventually([&] { return host.events_of("note").size() == 1; }, SETTLE));
  EXPECT_FALSE(p->calls().requested());
  EXPECT_EQ(host.events_of("call").back()["waiting"], false);
  host.made_sources()[0]->push(Block(480, 0));
  EXPECT_TRUE(eventually([&] { return !p->inputs().current()[0]->ring().empty(); }, SETTLE));
  EXPECT_EQ(p->calls().current(), nullptr);
  p->control().request_stop();
  main_loop.join();
}

TEST_F(PipelineTest, BlocksThatWaitedInTheQueueKeepTheirCaptureTimes) {
  auto clock = std::make_shared<SteppingClock>(500.0);
  PipelineOptions options;
  options.clock = clock;
  auto p = make(std::move(options));
  p->worker().start();
  auto inp = install(*p);
  auto source = std::static_pointer_cast<ScriptedSource>(inp->source);
  for (int i = 0; i < 3; ++i) source->push(Block(480, 0));  // a stall: three blocks waiting
  source->push(Block(480, 0), 123.0);                       // a block with its own capture time
  inp->frames->put(FrameItem(EndOfStream{}));
  p->loops().loop(inp);
  const auto activity = inp->activity();
  ASSERT_EQ(activity.size(), 4u);
  // Each bare block is a block older than each item queued behind it (the end mark included).
  EXPECT_DOUBLE_EQ(activity[0].time, 500.0 - 4 * BLOCK_S);
  EXPECT_DOUBLE_EQ(activity[1].time, 500.0 - 3 * BLOCK_S);
  EXPECT_DOUBLE_EQ(activity[2].time, 500.0 - 2 * BLOCK_S);
  EXPECT_EQ(activity[3].time, 123.0);
}

TEST_F(PipelineTest, ALongCallRollsOverIntoANewOne) {
  PipelineOptions options;
  options.cfg.max_call_samples = 480 * 10;
  auto p = make(std::move(options));
  p->worker().start();
  auto inp = install(*p);
  auto source = std::static_pointer_cast<ScriptedSource>(inp->source);
  p->calls().start();
  for (int i = 0; i < 35; ++i) source->push(Block(480, 0));
  inp->frames->put(FrameItem(EndOfStream{}));
  p->loops().loop(inp);
  EXPECT_TRUE(p->control().stop_requested());
  // 35 blocks of 10 per call: three full calls ended, the fourth still runs.
  int started = 0;
  for (const auto& e : host.events_of("call")) started += e["active"] == true;
  EXPECT_EQ(started, 4);
  EXPECT_EQ(p->calls().current()->samples(0), 5 * 480);
  p->calls().end();
}

TEST_F(PipelineTest, PhrasesThatWaitedTooLongAreSkippedSoTheBacklogStaysBounded) {
  PipelineOptions options;
  options.cfg.max_behind_s = 120.0;
  auto p = make(std::move(options));
  auto inp = install(*p, 0);
  auto call = p->calls().start();
  host.ear_ptr->by_length = [](std::size_t) { return recognition::Heard{"en", "Done."}; };
  const double now = support::system_clock()->now();
  const struct {
    int64_t seq;
    double waited_s;
    bool heard;
  } cases[] = {{1, 300.0, false}, {2, 121.0, false}, {3, 100.0, true}, {4, 0.0, true}, {5, 200.0, false}};
  for (const auto& c : cases) {
    WorkItem w = item(inp, c.seq, static_cast<double>(c.seq), c.seq + 1.0, call);
    w.wall = now - c.waited_s;
    p->worker().queue(std::move(w));
  }
  p->worker().start();
  p->drain(10.0);
  std::set<int64_t> lines, drops;
  for (const auto& e : host.events_of("line")) lines.insert(e["seq"].get<int64_t>());
  for (const auto& e : host.events_of("drop")) drops.insert(e["seq"].get<int64_t>());
  for (const auto& c : cases) {
    EXPECT_EQ(lines.count(c.seq), c.heard ? 1u : 0u) << c.seq;
    EXPECT_EQ(drops.count(c.seq), c.heard ? 0u : 1u) << c.seq;
  }
  // Told once until the backlog has run empty, then anew.
  auto notes = host.events_of("note");
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0]["text"],
            "Recognition can't keep up with the call, so the phrases that waited more than 2 minutes are skipped. "
            "A lighter level in Settings helps.");
  WorkItem late = item(inp, 6, 6.0, 7.0, call);
  late.wall = now - 500.0;
  p->worker().queue(std::move(late));
  p->drain(10.0);
  EXPECT_EQ(host.events_of("note").size(), 2u);
  p->calls().end();
}

// A partial transcript that runs until it is stopped or let go, as a long recognition would.
class HeldPartialEar : public testing::ScriptedEar {
 public:
  std::optional<recognition::Heard> quick_unless_stopped(recognition::Pcm16, const std::optional<std::string>&,
                                                         std::span<const std::string>,
                                                         std::stop_token stop) const override {
    std::unique_lock lock(lock_);
    entered_ = true;
    changed_.notify_all();
    changed_.wait_for(lock, stop, SETTLE, [this] { return let_go_; });
    stopped_ = stop.stop_requested();
    if (stopped_) return std::nullopt;
    return recognition::Heard{"en", "partial words"};
  }
  bool wait_entered() {
    std::unique_lock lock(lock_);
    return changed_.wait_for(lock, SETTLE, [this] { return entered_; });
  }
  void let_go() {
    std::lock_guard lock(lock_);
    let_go_ = true;
    changed_.notify_all();
  }
  bool stopped() const {
    std::lock_guard lock(lock_);
    return stopped_;
  }

 private:
  mutable std::mutex lock_;
  mutable std::condition_variable_any changed_;
  mutable bool entered_ = false, stopped_ = false;
  bool let_go_ = false;
};

TEST_F(PipelineTest, APhraseThatEndsStopsItsOwnPartialTranscriptAndNoOther) {
  const struct {
    const char* name;
    bool same_input;
    bool stopped;
  } cases[] = {{"its own phrase's end", true, true}, {"another input's phrase", false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto ear = std::make_shared<HeldPartialEar>();
    ear->by_length = [](std::size_t) { return recognition::Heard{"en", "Done."}; };
    host.ear_ptr = ear;
    auto p = make();
    auto inp = install(*p, 0);
    auto other = std::make_shared<Input>(1, std::make_shared<ScriptedSource>("phone", RATE), 1, std::vector<int>{1});
    auto call = p->calls().start();
    p->worker().start();
    inp->live_seq = 7;
    WorkItem partial = item(inp, 7, 0.0, 1.0, call);
    partial.kind = WorkKind::partial;
    p->worker().queue(std::move(partial));
    ASSERT_TRUE(ear->wait_entered());
    const std::size_t lines = host.events_of("line").size(), partials = host.events_of("partial").size();
    WorkItem final_item = item(c.same_input ? inp : other, 7, 0.0, 2.0, call);
    final_item.wall = support::system_clock()->now();
    if (c.same_input) {
      // As the audio loop ends a phrase: no longer live, then its final item.
      inp->live_seq = 0;
      p->worker().queue(std::move(final_item));
    } else {
      p->worker().queue(std::move(final_item));
      ear->let_go();
    }
    ASSERT_TRUE(eventually([&] { return host.events_of("line").size() == lines + 1; }, SETTLE));
    EXPECT_EQ(ear->stopped(), c.stopped);
    EXPECT_EQ(host.events_of("partial").size() - partials, c.stopped ? 0u : 1u);
    p->calls().end();
    p->shutdown();
    host.calls = nullptr;
  }
}

// A recording disk that is full: every write of audio is refused.
struct FullDiskAudio : AudioFile {
  explicit FullDiskAudio(std::filesystem::path path) : path(std::move(path)) {}
  void append(const int16_t*, size_t) override {
    throw std::filesystem::filesystem_error("cannot write", path, std::make_error_code(std::errc::no_space_on_device));
  }
  void close() override {}
  std::filesystem::path path;
};

TEST_F(PipelineTest, AFullRecordingDiskNeverCostsAPhrase) {
  struct Outcome {
    std::set<int64_t> lines;
    std::size_t drops = 0;
    std::vector<std::string> notes;
  };
  const auto run = [](bool disk_full) {
    FakeHost engine;
    support::testing::TempDir folder;
    engine.dir = folder.path();
    engine.ear_ptr->by_length = [](std::size_t) { return recognition::Heard{"en", "Done."}; };
    PipelineOptions options;
    options.make_call = [disk_full](const CallSpec& spec) {
      CallOptions files;
      if (disk_full)
        files.open_wav = [](const std::filesystem::path& path, int) -> std::unique_ptr<AudioFile> {
          return std::make_unique<FullDiskAudio>(path);
        };
      return std::make_shared<Call>(spec.outdir, spec.engine_label, spec.rates, spec.source, spec.keep, spec.prefixes,
                                    spec.devices, files);
    };
    auto p = std::make_shared<LivePipeline>(engine, std::move(options));
    engine.calls = &p->calls();
    p->worker().start();
    auto source = std::make_shared<ScriptedSource>("room", RATE);
    auto inp = std::make_shared<Input>(0, source, 0, std::vector<int>{0, 1});
    p->inputs().install({inp});
    p->calls().start();
    // Eight phrases of 1.2 s, each followed by 1.2 s of quiet: a write is due every second.
    for (int phrase = 0; phrase < 8; ++phrase)
      for (int k = 0; k < 80; ++k) source->push(Block(480, static_cast<int16_t>(k < 40 ? 3000 + phrase : 0)));
    inp->frames->put(FrameItem(EndOfStream{}));
    p->loops().loop(inp);
    auto call = p->calls().end();
    p->shutdown();
    Outcome out;
    for (const auto& e : engine.events_of("line")) out.lines.insert(e["seq"].get<int64_t>());
    out.drops = engine.events_of("drop").size();
    for (const auto& e : engine.events_of("note")) out.notes.push_back(e["text"].get<std::string>());
    EXPECT_NE(support::read_file(call->txt_path()).value_or("").find("\n# ended "), std::string::npos);
    return out;
  };
  const Outcome working = run(false);
  const Outcome full = run(true);
  EXPECT_EQ(working.lines.size(), 8u);
  EXPECT_EQ(full.lines.size(), working.lines.size()) << "every phrase still heard";
  EXPECT_EQ(full.drops, working.drops);
  EXPECT_TRUE(working.notes.empty());
  ASSERT_EQ(full.notes.size(), 1u) << "told once, not at every retry";
  EXPECT_EQ(full.notes[0].rfind("Recording stopped: No space left on device (call-", 0), 0u) << full.notes[0];
}

}  // namespace
}  // namespace vorlang::live
