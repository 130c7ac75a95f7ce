// The real program replaying a call from a copy of itself outside the build tree, as one installed
// beside the launcher, with libraries beside it that another account could have written: a
// processor module beside the baseline one, or a CUDA library folder that the loader would search
// first for every library the program needs. Neither is ever loaded or searched, the log names it
// with what to do, and the replay goes on with the baseline module. A copy outside the build tree
// looks for modules in its own folder alone.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

#include "platforms/libraries.h"
#include "support/testing/planted.h"
#include "support/testing/temp_dir.h"
#include "vorlang/app/tests/program_models.h"
#include "vorlang/app/tests/running_program.h"

namespace vorlang {
namespace {

namespace fs = std::filesystem;
using app_testing::RunningProgram;

// The program with what it reads beside itself (its page, glossaries, certificates) and the
// baseline module, in `folder`.
void copy_program(const fs::path& folder) {
  const fs::path built = fs::path(RIRAZOZADEZ_PROGRAM).parent_path();
  fs::copy_file(RIRAZOZADEZ_PROGRAM, folder / "rirazozadez");
  fs::copy_file(built / "libggml-cpu-haswell.so", folder / "libggml-cpu-haswell.so");
  for (const auto& entry : fs::directory_iterator(built)) {
    const std::string name = entry.path().filename().string();
    const bool runs = (entry.status().permissions() & fs::perms::owner_exec) != fs::perms::none;
    if (entry.is_symlink() || !entry.is_regular_file() || runs || platforms::library_file_name(name)) continue;
    fs::copy_file(entry.path(), folder / name);
  }
}

// A module of this build besides the baseline, under whose name the planted one stands; "" when
// the build makes the baseline alone.
std::string other_module() {
  for (const auto& entry : fs::directory_iterator(fs::path(RIRAZOZADEZ_PROGRAM).parent_path())) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(platforms::PROCESSOR_MODULE_PREFIX) && name.ends_with(platforms::PROCESSOR_MODULE_SUFFIX) &&
        name != "libggml-cpu-haswell.so")
      return name;
  }
  return "";
}

// The log of a replay by the program in `folder`, once the replay has written its transcript and
// ended well with the baseline module (each checked).
std::string replay_log(const fs::path& folder) {
  support::testing::TempDir data;
  app_testing::put_models(data.path());
  app_testing::write_recording(data / "call.wav");
  const fs::path out = data / "recordings";
  RunningProgram program(folder / "rirazozadez", {"--replay", (data / "call.wav").string(), "--out", out.string()},
                         data.path(), -1, app_testing::model_env(data.path()));
  EXPECT_EQ(program.wait(), 0) << program.log() << program.err();
  const std::string log = program.log();
  EXPECT_NE(log.find("INFO ggml CPU: haswell\n"), std::string::npos) << log;
  int transcripts = 0;
  std::error_code error;
  for (fs::directory_iterator it(out, error), end; !error && it != end; it.increment(error))
    transcripts += it->path().extension() == ".txt" ? 1 : 0;
  EXPECT_EQ(transcripts, 1) << log;
  return log;
}

struct Row {
  const char* name;
  std::function<bool(const fs::path& module)> plant;  // false: this machine cannot (not root)
  std::string why;
};

// A row is named by its name in test listings.
void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

const Row ROWS[] = {
    {"AnotherAccountsModule",
     [](const fs::path& module) {
       return support::testing::plant(support::testing::Planted::other_account, module, PLANTED_MODULE);
     },
     "it belongs to another account"},
    {"AModuleWritableByAll",
     [](const fs::path& module) {
       fs::copy_file(PLANTED_MODULE, module);
       return ::chmod(module.c_str(), 0666) == 0;
     },
     "other accounts can write it (mode 0666)"},
};

class ProgramModules : public ::testing::TestWithParam<Row> {};

TEST_P(ProgramModules, AModuleOthersCouldHaveWrittenIsNeverLoadedAndTheReplayGoesOn) {
  const Row& row = GetParam();
  const std::string name = other_module();
  if (name.empty()) GTEST_SKIP() << "this build makes the baseline module alone (-DVORLANG_GGML_CPU_VARIANTS=OFF)";
  support::testing::TempDir copy;
  ASSERT_EQ(::chmod(copy.path().c_str(), 0755), 0);
  copy_program(copy.path());
  const fs::path module = copy / name;
  if (!row.plant(module)) GTEST_SKIP() << support::testing::NOT_PLANTED << " " << row.name;

  const std::string log = replay_log(copy.path());
  EXPECT_NE(log.find("WARNING ggml CPU variant " + module.string() + " is not loaded, since " + row.why),
            std::string::npos)
      << log;
  EXPECT_FALSE(fs::exists(module.string() + ".ran")) << "the planted module ran";
}

INSTANTIATE_TEST_SUITE_P(Rows, ProgramModules, ::testing::ValuesIn(ROWS),
                         [](const auto& info) { return std::string(info.param.name); });

// The loader would take every library the program needs, ggml's own among them, from a CUDA
// library folder beside the program before any other: one that others can write is never put in
// its search path.
TEST(ProgramCudaFolders, ACudaLibraryFolderOthersCanWriteIsNeverSearched) {
  support::testing::TempDir copy;
  copy_program(copy.path());
  const fs::path lib = copy / "nvidia" / "cu" / "lib";
  fs::create_directories(lib);
  for (const fs::path& folder : {copy.path(), copy / "nvidia", copy / "nvidia" / "cu"})
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(lib.c_str(), 0777), 0);
  const fs::path planted = lib / "libggml-base.so.0";
  fs::copy_file(PLANTED_MODULE, planted);
  const std::string log = replay_log(copy.path());
  EXPECT_NE(
      log.find("WARNING CUDA library folder " + lib.string() +
               " is not searched for libraries, since other accounts can write in " + lib.string() + " (mode 0777)"),
      std::string::npos)
      << log;
  EXPECT_FALSE(fs::exists(planted.string() + ".ran")) << "the planted library ran";
}

}  // namespace
}  // namespace vorlang
