// Starting and ending calls, with no more of the pipeline than the calls need: the inputs
// whose recent audio opens a call, and the line table a call resets.
#include "vorlang/live/calls.h"

#include <gtest/gtest.h>

#include "support/testing/temp_dir.h"
#include "vorlang/live/testing/fake_host.h"

namespace vorlang::live {
namespace {

using testing::FakeHost;
using testing::ScriptedSource;

class CallKeeperTest : public ::testing::Test {
 protected:
  void SetUp() override { host.dir = dir.path(); }
  CallKeeper& make(CallFactory factory = {}) {
    calls = std::make_unique<CallKeeper>(host, inputs, lines, std::move(factory));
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

}  // namespace
}  // namespace vorlang::live
