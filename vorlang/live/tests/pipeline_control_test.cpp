#include "vorlang/live/pipeline_control.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace vorlang::live {
namespace {

TEST(PipelineControl, ACallRequestIsTakenOnceUnlessWithdrawn) {
  const struct {
    const char* name;
    bool requested;
    bool withdrawn;
    bool taken;
  } cases[] = {
      {"no request", false, false, false},
      {"a request", true, false, true},
      {"a withdrawn request", true, true, false},
  };
  for (const auto& c : cases) {
    PipelineControl control;
    if (c.requested) control.request_call();
    if (c.withdrawn) control.withdraw_call_request();
    EXPECT_EQ(control.take_call_request(), c.taken) << c.name;
    EXPECT_FALSE(control.take_call_request()) << c.name << ": taken twice";
  }
}

TEST(PipelineControl, OneOfManyLoopsTakesTheRequest) {
  PipelineControl control;
  control.request_call();
  std::atomic<int> taken{0};
  std::vector<std::thread> loops;
  for (int i = 0; i < 4; ++i)
    loops.emplace_back([&] { taken += control.take_call_request() ? 1 : 0; });
  for (auto& loop : loops) loop.join();
  EXPECT_EQ(taken.load(), 1);
}

TEST(PipelineControl, ARebuildRequestIsTakenOnceAndStopStays) {
  PipelineControl control;
  EXPECT_FALSE(control.take_rebuild(0.0));
  control.request_rebuild();
  EXPECT_TRUE(control.take_rebuild(0.0));
  EXPECT_FALSE(control.take_rebuild(0.0));
  EXPECT_FALSE(control.stop_requested());
  control.request_stop();
  EXPECT_TRUE(control.stop_requested());
  EXPECT_TRUE(control.stop_requested());
}

}  // namespace
}  // namespace vorlang::live
