// Starting and ending calls, and the call the page asks for until audio starts it, with no more
// of the pipeline than the calls need: the inputs whose recent audio opens a call, and the line
// table a call resets.
#include "vorlang/live/calls.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "support/testing/temp_dir.h"
#include "vorlang/live/testing/fake_host.h"
#include "vorlang/live/tests/stepping_clock.h"

namespace vorlang::live {
namespace {

using testing::FakeHost;
using testing::ScriptedSource;

class CallKeeperTest : public ::testing::Test {
 protected:
  void SetUp() override { host.dir = dir.path(); }
  CallKeeper& make(CallFactory factory = {}) {
    calls = std::make_unique<CallKeeper>(host, inputs, lines, clock, std::move(factory));
    host.calls = calls.get();
    return *calls;
  }
  // One 16 kHz input, installed as the only input.
  std::shared_ptr<Input> install() {
    auto inp = std::make_shared<Input>(0, std::make_shared<ScriptedSource>("room", RATE), std::nullopt,
                                       std::vector<int>{0, 1});
    inp->set_label("room");
    inputs.install({inp});
    return inp;
  }

  support::testing::TempDir dir;
  std::shared_ptr<testing::SteppingClock> clock = std::make_shared<testing::SteppingClock>();
  FakeHost host;
  InputSet inputs{host, LiveConfig{}};
  LineTable lines;
  std::unique_ptr<CallKeeper> calls;
};

TEST_F(CallKeeperTest, AStartWhileACallRunsReturnsThatCall) {
  CallKeeper& keeper = make();
  auto first = keeper.start();
  auto second = keeper.start();
  EXPECT_EQ(first, second);
  EXPECT_EQ(host.events_of("call").size(), 2u);
  EXPECT_EQ(host.events_of("call").back()["active"], true);
  keeper.end();
}

TEST_F(CallKeeperTest, AnEndWithoutACallResetsThePhrasesAndSaysNoCallRuns) {
  CallKeeper& keeper = make();
  auto inp = install();
  inp->live_seq = 7;
  EXPECT_EQ(keeper.end(), nullptr);
  EXPECT_EQ(inp->live_seq.load(), 0);
  ASSERT_EQ(host.events_of("call").size(), 1u);
  EXPECT_EQ(host.events_of("call")[0]["active"], false);
}

TEST_F(CallKeeperTest, ACallStartsWithEachInputsRingAndEmptiesIt) {
  CallKeeper& keeper = make();
  auto inp = install();
  for (int i = 0; i < 40; ++i) inp->add_ring(Block(480, 1), Block(480, 1), false);
  auto call = keeper.start();
  EXPECT_EQ(call->samples(0), 33 * 480);
  EXPECT_TRUE(inp->ring().empty());
  keeper.end();
}

TEST_F(CallKeeperTest, AFailedStartIsToldToThePage) {
  CallKeeper& keeper = make([](const CallSpec&) -> std::shared_ptr<Call> { throw std::runtime_error("disk full"); });
  EXPECT_THROW(keeper.start(), std::runtime_error);
  EXPECT_EQ(keeper.current(), nullptr);
  ASSERT_EQ(host.events_of("note").size(), 1u);
  EXPECT_NE(host.events_of("note")[0]["text"].get<std::string>().find("disk full"), std::string::npos);
  EXPECT_EQ(host.events_of("note")[0]["about"], "call_start");
}

TEST_F(CallKeeperTest, AStartEmptiesTheLineTableAndGivesTheCallItsSpeakers) {
  CallKeeper& keeper = make();
  auto first = keeper.start();
  lines.add(std::make_shared<Line>(1, 0.0, 1.0, 0, "en", "Hello."), first);
  keeper.end();
  EXPECT_EQ(lines.views().size(), 1u) << "an ended call's lines stay until the next starts";
  auto second = keeper.start();
  EXPECT_TRUE(lines.views().empty());
  ASSERT_NE(keeper.speakers(), nullptr);
  EXPECT_EQ(keeper.speakers()->size(), 2u);
  keeper.end();
}

// A request starts one call at the next block, unless the page withdrew it or it waited past
// the limit; the pages see it waiting until then.
TEST_F(CallKeeperTest, ARequestedCallStartsOnceUnlessWithdrawnOrExpired) {
  const double limit = 60.0;
  const struct {
    const char* name;
    bool requested;
    bool withdrawn;
    double waited;
    bool starts;
  } cases[] = {
      {"no request", false, false, 0.0, false},
      {"a request", true, false, 0.0, true},
      {"a request that waited almost the limit", true, false, limit - 0.5, true},
      {"a withdrawn request", true, true, 0.0, false},
      {"a request that waited the limit", true, false, limit, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CallKeeper& keeper = make();
    if (c.requested) keeper.request();
    EXPECT_EQ(keeper.requested(), c.requested);
    if (c.requested) {
      EXPECT_EQ(host.events_of("call").back()["waiting"], true);
    }
    if (c.withdrawn) {
      EXPECT_TRUE(keeper.withdraw());
    }
    clock->set(clock->now() + c.waited);
    EXPECT_EQ(keeper.expire(limit), c.requested && !c.withdrawn && !c.starts);
    EXPECT_EQ(keeper.start_requested() != nullptr, c.starts);
    EXPECT_EQ(keeper.current() != nullptr, c.starts);
    EXPECT_FALSE(keeper.requested());
    if (c.requested) {
      EXPECT_EQ(host.events_of("call").back()["waiting"], false);
      EXPECT_EQ(host.events_of("call").back()["active"], c.starts);
    }
    EXPECT_EQ(keeper.start_requested(), nullptr) << "started twice";
    EXPECT_FALSE(keeper.withdraw()) << "nothing waits any more";
    keeper.end();
  }
}

// A request that lapses tells the page why no call started; one made while a call runs is none.
TEST_F(CallKeeperTest, ALapsedRequestIsToldAndOneDuringACallIsNone) {
  CallKeeper& keeper = make();
  keeper.request();
  clock->set(clock->now() + 30.0);
  keeper.request();  // asked again: the first request's time counts
  clock->set(clock->now() + 30.0);
  EXPECT_TRUE(keeper.expire(60.0));
  ASSERT_EQ(host.events_of("note").size(), 1u);
  EXPECT_EQ(
      host.events_of("note")[0]["text"],
      "The call didn't start: no audio came from the microphone in 60 s. Start it again when the microphone works.");
  EXPECT_EQ(host.events_of("note")[0]["about"], "call_lapse");  // kept past the ready state

  keeper.start();
  keeper.request();
  EXPECT_FALSE(keeper.waiting());
  keeper.end();
}

// The pages see a requested call waiting only while no input sends audio that would start it at
// its next block; an input that falls silent tells them so.
TEST_F(CallKeeperTest, ARequestedCallWaitsOnlyWhileNoInputSendsAudio) {
  const std::string reconnecting = "room stopped sending audio. Reconnecting\u2026";
  struct InputState {
    bool opened;
    std::string problem;
  };
  const struct {
    const char* name;
    std::vector<InputState> inputs;
    bool waits;
  } cases[] = {
      {"no input yet", {}, true},
      {"an input sending audio", {{true, ""}}, false},
      {"an input still opening", {{false, ""}}, true},
      {"the only input reconnecting", {{true, reconnecting}}, true},
      {"one reconnecting, one sending audio", {{true, reconnecting}, {true, ""}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::shared_ptr<Input>> made;
    for (const InputState& state : c.inputs) {
      auto inp = std::make_shared<Input>(static_cast<int>(made.size()), std::make_shared<ScriptedSource>("room", RATE),
                                         std::nullopt, std::vector<int>{0});
      inp->opened = state.opened;
      inp->set_problem(state.problem);
      made.push_back(inp);
    }
    inputs.install(made);
    CallKeeper& keeper = make();
    EXPECT_FALSE(keeper.waiting()) << "nothing was asked for";
    keeper.request();
    EXPECT_EQ(keeper.waiting(), c.waits);
    EXPECT_EQ(host.events_of("call").back()["waiting"], c.waits);
    keeper.withdraw();
  }
}

TEST_F(CallKeeperTest, AnInputThatFallsSilentShowsTheRequestedCallWaiting) {
  CallKeeper& keeper = make();
  auto inp = install();
  inp->opened = true;
  keeper.audio_stopped();
  EXPECT_TRUE(host.events_of("call").empty()) << "nothing asked for, nothing to tell";
  keeper.request();
  EXPECT_EQ(host.events_of("call").back()["waiting"], false);
  inp->set_problem("room stopped sending audio. Reconnecting\u2026");
  keeper.audio_stopped();
  EXPECT_EQ(host.events_of("call").back()["waiting"], true);
  EXPECT_NE(keeper.start_requested(), nullptr) << "the audio that comes back starts it";
  EXPECT_EQ(host.events_of("call").back()["active"], true);
  keeper.end();
}

TEST_F(CallKeeperTest, OneOfManyLoopsStartsTheRequestedCall) {
  CallKeeper& keeper = make();
  keeper.request();
  std::atomic<int> started{0};
  std::vector<std::thread> loops;
  for (int i = 0; i < 4; ++i) loops.emplace_back([&] { started += keeper.start_requested() ? 1 : 0; });
  for (auto& loop : loops) loop.join();
  EXPECT_EQ(started.load(), 1);
  keeper.end();
}

// The page's "no call" (withdraw, then end) against a loop that meets the request at that very
// moment: whichever comes first, no call runs afterwards.
TEST_F(CallKeeperTest, AWithdrawnRequestNeverLeavesACallRunning) {
  CallKeeper& keeper = make([](const CallSpec& spec) {
    return std::make_shared<Call>(spec.outdir, spec.engine_label, spec.rates, spec.source, "none", spec.prefixes,
                                  spec.devices);
  });
  for (int round = 0; round < 200; ++round) {
    keeper.request();
    std::thread loop([&] { keeper.start_requested(); });
    keeper.withdraw();
    keeper.end();
    loop.join();
    ASSERT_EQ(keeper.current(), nullptr) << "round " << round;
  }
}

}  // namespace
}  // namespace vorlang::live
