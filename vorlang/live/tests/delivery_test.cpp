// Translation, delivery and speech of lines, partial transcripts, and inputs that fail to open.
#include <gtest/gtest.h>

#include <thread>

#include "support/testing/eventually.h"
#include "support/testing/log_capture.h"
#include "support/testing/manual_clock.h"
#include "support/testing/temp_dir.h"
#include "vorlang/live/live_pipeline.h"
#include "vorlang/live/testing/fake_host.h"

namespace vorlang::live {
namespace {

using support::testing::eventually;
using testing::SETTLE;

using testing::FakeHost;
using testing::RecordingOutput;
using testing::ScriptedSource;

// Each test builds its own pipeline through make() over a FakeHost, with one scripted "room" input
// that carries speaker 0; tests that need a call start it themselves.
class DeliveryTest : public ::testing::Test {
 protected:
  void SetUp() override { host.dir = dir.path(); }
  // The clock is a parameter so a test can pass a ManualClock and hold speech timers until it
  // releases time; the host's calls pointer is set before the input is installed so item() can
  // read the pipeline's current call.
  std::shared_ptr<LivePipeline> make(std::shared_ptr<support::Clock> clock = support::system_clock()) {
    PipelineOptions options;
    options.clock = std::move(clock);
    auto p = std::make_shared<LivePipeline>(host, std::move(options));
    host.calls = &p->calls();
    inp = std::make_shared<Input>(0, std::make_shared<ScriptedSource>("room", RATE), 0, std::vector<int>{0});
    p->inputs().install({inp});
    return p;
  }
  // Builds a work item directly rather than through recording: 1.0 s at RATE gives RATE samples,
  // all of value 100, and wall is fixed at 999.0. The call is read when the item is built, so
  // build it after calls().start().
  WorkItem item(int64_t seq, double t0, double t1, WorkKind kind = WorkKind::final) {
    WorkItem w;
    w.kind = kind;
    w.inp = inp;
    w.seq = seq;
    w.a16 = Samples(static_cast<std::size_t>((t1 - t0) * RATE), 100);
    w.t0 = t0;
    w.t1 = t1;
    w.call = host.calls->current();
    w.wall = 999.0;
    return w;
  }

  support::testing::TempDir dir;
  FakeHost host;
  std::shared_ptr<Input> inp;
};

// The two phrases become one line shown twice, as version 0 and then version 1, and only the
// second reaches a speaker.
TEST_F(DeliveryTest, OnlyTheLatestShownVersionIsSpokenAndOnlyOnce) {
  auto clock = std::make_shared<support::testing::ManualClock>(1000.0);
  auto spanish = std::make_shared<RecordingOutput>("es");
  auto english = std::make_shared<RecordingOutput>("en");
  host.outs = {spanish, english};
  auto p = make(clock);
  p->calls().start();
  host.ear_ptr->answers = {{"en", "so we went"}, {"en", "so we went home."}};
  p->worker().hear(item(1, 0.0, 1.0));  // version 0 shown, its timer waits
  p->worker().hear(item(2, 1.5, 2.5));  // joined: version 1 shown, a new timer replaces the first
  clock->release();  // both timers are armed: time may run
  // Shutdown returns only after the pending speech timer has fired, so the outputs below are
  // final.
  p->shutdown();
  EXPECT_EQ(spanish->said(), (std::vector<std::string>{"es:so we went home."}));
  EXPECT_TRUE(english->said().empty());  // the line's own language
  EXPECT_EQ(p->delivery().lags().size(), 2u);       // one per shown version
  // Showing the spoken version again records and speaks nothing more.
  p->delivery().send_line(p->lines().find(1), nullptr);
  EXPECT_EQ(p->delivery().lags().size(), 2u);
  // Index 1 confirms that the joined second version, not the first, is the one recorded as spoken.
  EXPECT_EQ(p->lines().views()[0].spoken_version, 1);
  p->calls().end();
}

// A spoken_version of -1 means no version was ever spoken, even though version 0 was shown with
// its error.
TEST_F(DeliveryTest, AFailedVersionIsShownButNeverSpoken) {
  auto spanish = std::make_shared<RecordingOutput>("es");
  host.outs = {spanish};
  host.tr->fail = "service down";
  auto p = make();
  p->calls().start();
  host.ear_ptr->answers = {{"en", "Hello."}};
  p->worker().hear(item(1, 0.0, 1.0));
  p->shutdown();  // waits for the speech timer
  const auto line = p->lines().views()[0];
  EXPECT_EQ(line.error, "service down");
  EXPECT_EQ(line.translation, "");
  EXPECT_EQ(line.shown_version, 0);
  EXPECT_EQ(line.spoken_version, -1);
  EXPECT_TRUE(spanish->said().empty());
  p->calls().end();
}

// The line is still sent once, carrying its target and a progress message as its error, while the
// host is asked to fetch the "en-es" model.
TEST_F(DeliveryTest, AMissingModelParksTheLineAndAsksForIt) {
  host.tr->ready_now = false;
  auto p = make();
  p->calls().start();
  host.ear_ptr->answers = {{"en", "Hello."}};
  p->worker().hear(item(1, 0.0, 1.0));
  const auto line = p->lines().views()[0];
  EXPECT_EQ(line.error, "getting the English \u2192 Spanish model (first time only)\u2026");
  EXPECT_EQ(line.target, "es");
  ASSERT_EQ(host.parked.size(), 1u);
  EXPECT_EQ(host.fetches, (std::vector<std::string>{"en-es"}));
  EXPECT_EQ(host.events_of("line").size(), 1u);
  // The model arrived: the engine hands the line back.
  host.tr->ready_now = true;
  // Calling translate directly, as the engine would once the model is ready, clears the error and
  // fills in the translation.
  p->delivery().translate(host.parked[0], 0, host.tr, {}, p->calls().current());
  EXPECT_EQ(p->lines().views()[0].translation, "es:Hello.");
  EXPECT_EQ(p->lines().views()[0].error, "");
  p->calls().end();
}

// Of three partials, only the one whose seq matches the input's live_seq while not paused is
// shown; quicks staying at 1 shows the other two were never recognised.
TEST_F(DeliveryTest, APartialIsShownOnlyWhileItsPhraseIsLive) {
  host.ear_ptr->with_partials = true;
  auto p = make();
  p->calls().start();
  p->worker().start();
  inp->live_seq = 5;
  auto send = [&](int64_t seq) {
    p->worker().queue(item(seq, 0.0, 1.0, WorkKind::partial));
  };
  send(4);  // its phrase has ended
  send(5);
  // Draining here makes sure both earlier items ran before the pause flag is set, so the pause
  // applies only to the third.
  p->drain(10.0);
  host.paused_flag = true;
  send(5);  // paused
  p->drain(10.0);
  const auto partials = host.events_of("partial");
  ASSERT_EQ(partials.size(), 1u);
  EXPECT_EQ(partials[0]["seq"], 5);
  EXPECT_EQ(partials[0]["text"], "partial words");
  EXPECT_EQ(partials[0]["translation"], "es:partial words");
  EXPECT_EQ(partials[0]["target"], "es");
  EXPECT_EQ(host.ear_ptr->quicks.load(), 1);
  p->calls().end();
}

// A partial whose quick translation fails is still shown, untranslated, and the failure is
// logged: the final line gets its own translation or error.
TEST_F(DeliveryTest, APartialWhoseTranslationFailsIsShownUntranslatedAndLogged) {
  // Capturing at Info level lets the test check the untranslated-partial message.
  support::testing::LogCapture logs(support::log::Level::Info);
  host.ear_ptr->with_partials = true;
  host.tr->fail = "service down";
  auto p = make();
  p->calls().start();
  p->worker().start();
  inp->live_seq = 3;
  p->worker().queue(item(3, 0.0, 1.0, WorkKind::partial));
  p->drain(10.0);
  const auto partials = host.events_of("partial");
  ASSERT_EQ(partials.size(), 1u);
  EXPECT_EQ(partials[0]["text"], "partial words");
  EXPECT_EQ(partials[0]["translation"], "");
  EXPECT_TRUE(logs.contains("partial transcript 3 shown untranslated: service down")) << logs.text();
  p->calls().end();
}

// Live delivery sends a line as the snapshot a new page starts with shows it: the same fields,
// in the same order, for every state a line can be shown in.
TEST_F(DeliveryTest, TheLiveRowIsTheSnapshotRow) {
  struct Case {
    const char* name;
    LineData line;
  };
  LineData plain;
  plain.seq = 4;
  plain.t = 61.5;
  plain.speaker = 1;
  plain.lang = "en";
  plain.text = "Hello.";
  LineData translated = plain;
  translated.translation = "Hola.";
  translated.target = "es";
  translated.terms = support::Json::array({{{"es", "cita"}, {"en", "appointment"}}});
  LineData failed = plain;
  failed.error = "service down";
  failed.target = "es";
  const Case cases[] = {{"untranslated", plain}, {"translated with terms", translated}, {"failed", failed}};
  // The keys are compared in order, so adding or reordering a field in either path breaks this
  // list.
  const std::vector<std::string> fields = {"type", "seq",         "speaker", "lang",  "text",
                                           "t",    "translation", "target",  "terms", "error"};
  auto p = make();
  for (const Case& c : cases) {
    auto line = std::make_shared<Line>(c.line);
    p->delivery().send_line(line, nullptr);
    const support::Json live = host.events_of("line").back();
    const support::Json snapshot = line_event(line->snapshot());
    EXPECT_EQ(live.dump(), snapshot.dump()) << c.name;
    std::vector<std::string> keys;
    for (const auto& [key, value] : live.items()) keys.push_back(key);
    EXPECT_EQ(keys, fields) << c.name;
    // A time of 61.5 s is shown as "00:01:01", with the half second dropped.
    EXPECT_EQ(live["t"], "00:01:01") << c.name;
  }
}

// The dead mic fails every open (1000 failures), and a 0.02 s retry makes it reopen quickly; the
// test waits for three opens to be sure it is still retrying while the room input runs.
TEST_F(DeliveryTest, ADeadMicrophoneHoldsUpNeitherTheOtherInputNorTheCall) {
  host.set_settings(support::Json::parse(
      R"({"speakers":[{"name":"Ana","where":"room","mic":"dead"},{"name":"Bob","where":"room","mic":""}],
          "mic":"","loopback":"","keep":"all"})"));
  host.failing_opens["dead"] = 1000;
  PipelineOptions options;
  options.cfg.open_retry_s = 0.02;
  auto p = std::make_shared<LivePipeline>(host, options);
  host.calls = &p->calls();
  std::thread main_loop([&] { p->run(); });
  ASSERT_TRUE(eventually([&] { return host.made_sources().size() == 2; }, SETTLE));
  auto room = host.made_sources()[0];
  auto dead = host.made_sources()[1];
  ASSERT_TRUE(eventually([&] { return dead->opens >= 3; }, SETTLE));
  p->calls().request();
  // One block on the working room source is enough for the requested call to start while the dead
  // mic still fails.
  room->push(Block(1440, 0));
  EXPECT_TRUE(eventually([&] { return p->calls().current() != nullptr; }, SETTLE));
  const auto inputs = p->inputs().current();
  ASSERT_EQ(inputs.size(), 2u);
  // An empty mic setting gives the room input the label "default".
  EXPECT_EQ(inputs[0]->label(), "default");
  EXPECT_EQ(inputs[1]->problem(), "can't open the microphone dead");
  p->control().request_stop();
  main_loop.join();
  // After stop, both sources, the working one and the failing one, have been closed at least once.
  EXPECT_GE(room->closes.load(), 1);
  EXPECT_GE(dead->closes.load(), 1);
  p->calls().end();
}

}  // namespace
}  // namespace vorlang::live
