/*
 * Tests start_thread. An exception escaping a thread's function is logged as a CRITICAL line
 * naming the thread, with the exception's type and message. Other threads keep running and each
 * sees its own name through current_thread_name.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

#include "support/files.h"
#include "support/log.h"
#include "support/testing/temp_dir.h"
#include "support/thread.h"

using support::testing::TempDir;

TEST(ThreadTest, EscapingErrorIsLoggedAndOtherThreadsGoOn) {
  TempDir dir;
  ASSERT_TRUE(support::log::attach_file(dir / "rirazozadez.log"));
  std::atomic<bool> other_ran{false};
  auto failing = support::start_thread("worker", [] { throw std::logic_error("bad item"); });
  auto healthy = support::start_thread("say-en", [&] {
    EXPECT_EQ(support::current_thread_name(), "say-en");
    other_ran = true;
  });
  failing.join();
  healthy.join();
  support::log::reset();
  auto text = support::read_file(dir / "rirazozadez.log").value();
  EXPECT_NE(text.find(" CRITICAL thread worker crashed\n"), std::string::npos) << text;
  EXPECT_NE(text.find("std::logic_error: bad item"), std::string::npos);
  EXPECT_TRUE(other_ran);
}
