/*
 * Checks that a rebuild request is returned true by only the first take_rebuild after it. A stop
 * request, once made, stays reported.
 */
#include "vorlang/live/pipeline_control.h"

#include <gtest/gtest.h>

namespace vorlang::live {
namespace {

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
