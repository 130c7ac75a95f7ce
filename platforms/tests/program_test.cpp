#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platforms/program.h"
#include "support/process.h"
#include "support/program_file.h"
#include "support/testing/temp_dir.h"

namespace platforms {
namespace {

namespace fs = std::filesystem;

// The child of the test below runs this before any test: stage "replace" records its pid and
// restarts in place with new arguments; stage "replaced" records its pid and the arguments it
// was given, then ends.
const bool probe_ran = [] {
  const char* stage = std::getenv("PROGRAM_PROBE_STAGE");
  const char* out = std::getenv("PROGRAM_PROBE_OUT");
  if (!stage || !out) return false;
  std::ofstream record(out, std::ios::app);
  record << stage << " " << ::getpid() << "\n";
  if (std::string(stage) == "replace") {
    record.close();
    ::setenv("PROGRAM_PROBE_STAGE", "replaced", 1);
    std::error_code error = replace_process({"probe-name", "two words", ""});
    std::fprintf(stderr, "replace_process returned: %s\n", error.message().c_str());
    ::_exit(3);
  }
  std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
  std::stringstream args;
  args << cmdline.rdbuf();
  std::string text = args.str();
  for (char& c : text) c = c == '\0' ? '|' : c;
  record << text << "\n";
  record.close();
  ::_exit(0);
}();

TEST(Program, ReplacesTheProcessInPlace) {
  if (!fs::exists("/proc/self/cmdline")) GTEST_SKIP() << "needs /proc";
  support::testing::TempDir dir;
  fs::path out = dir.path() / "probe.txt";
  support::ProcessOptions options;
  options.env["PROGRAM_PROBE_STAGE"] = "replace";
  options.env["PROGRAM_PROBE_OUT"] = out.string();
  support::ProcessResult result = support::run_process({support::program_file().string()}, options);
  ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
  std::ifstream in(out);
  std::string first, second, args;
  long pid1 = 0, pid2 = 0;
  in >> first >> pid1 >> second >> pid2;
  in.ignore();
  std::getline(in, args);
  EXPECT_EQ(first, "replace");
  EXPECT_EQ(second, "replaced");
  EXPECT_EQ(pid1, pid2);  // the same process, no child
  EXPECT_EQ(args, "probe-name|two words||");
}

}  // namespace
}  // namespace platforms
