/*
 * Checks run_entry and plan_reexec. On first start the process puts the CUDA library folders ahead
 * of the loader path, sets a marker variable and restarts itself once. The marker, Windows or an
 * empty folder list stop the restart, and a restart that returns leaves main with the old path.
 */
#include <gtest/gtest.h>

#include <map>
#include "vorlang/config/entry.h"
#include "support/testing/fake_env.h"

namespace vorlang {
namespace {

using support::testing::FakeEnv;

TEST(Entry, RestartsOnceWithTheLoaderPath) {
  FakeEnv env;
  env.vars["LD_LIBRARY_PATH"] = "P";
  int execs = 0;
  std::string seen_path;
  // The fake exec records the loader path it would have started with, then returns instead of
  // replacing the process.
  int result = run_entry([] { return 5; }, env.writer(), [] { return std::vector<std::string>{"A", "B"}; },
                         [&] {
                           ++execs;
                           seen_path = env.vars["LD_LIBRARY_PATH"];
                         });
  EXPECT_EQ(execs, 1);
  EXPECT_EQ(seen_path, "A:B:P");
  EXPECT_EQ(env.vars["_RIRAZOZADEZ_REEXEC"], "1");
  // The fake restart returns, as a failed one would: main runs without the loader path.
  EXPECT_EQ(result, 5);
  EXPECT_EQ(env.vars["LD_LIBRARY_PATH"], "P");
  // The restarted process finds the marker and runs main at once.
  run_entry([] { return 0; }, env.writer(), [] { return std::vector<std::string>{"A"}; }, [&] { ++execs; });
  EXPECT_EQ(execs, 1);
}

TEST(Entry, NoRestartCases) {
  int asked = 0;
  auto dirs = [&] {
    ++asked;
    return std::vector<std::string>{"A"};
  };
  FakeEnv windows;
  EXPECT_FALSE(plan_reexec(true, windows.writer(), dirs));
  FakeEnv marked;
  marked.vars["_RIRAZOZADEZ_REEXEC"] = "yes";
  EXPECT_FALSE(plan_reexec(false, marked.writer(), dirs));
  // Neither the Windows case nor a set marker asks for the folder list at all.
  EXPECT_EQ(asked, 0);
  FakeEnv empty_marker;
  // An empty marker counts as no marker, so a restart is planned. With no loader path set, the new
  // path is just the folders.
  empty_marker.vars["_RIRAZOZADEZ_REEXEC"] = "";
  EXPECT_EQ(plan_reexec(false, empty_marker.writer(), dirs)->ld_library_path, "A");
  FakeEnv no_dirs;
  int execs = 0;
  run_entry([] { return 0; }, no_dirs.writer(), [] { return std::vector<std::string>{}; }, [&] { ++execs; });
  EXPECT_EQ(execs, 0);
  // With no folders nothing is written, not even the marker.
  EXPECT_TRUE(no_dirs.vars.empty());
}

}  // namespace
}  // namespace vorlang
