// The setup command as a program: its lines on standard output and its exit statuses.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/process.h"
#include "support/testing/temp_dir.h"

namespace {
namespace fs = std::filesystem;

support::ProcessResult run_command(const std::vector<std::string>& args, const fs::path& data_dir) {
  std::vector<std::string> argv = {FETCHERY_COMMAND};
  argv.insert(argv.end(), args.begin(), args.end());
  support::ProcessOptions options;
  options.env["DIZAVERUDIZ_OVOD"] = data_dir.string();
  return support::run_process(argv, options);
}

void touch(const fs::path& file) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << "x";
}

TEST(SetupCommand, EverythingPresentIsReportedWithoutDownloads) {
  support::testing::TempDir data;
  for (const char* file : {"es-en/model.bin", "en-es/model.bin", "speaker.onnx", "parakeet/encoder.int8.onnx",
                           "parakeet/decoder.int8.onnx", "parakeet/joiner.int8.onnx", "parakeet/tokens.txt"}) {
    touch(data / "models" / file);
  }
  auto result = run_command({"--parakeet"}, data.path());
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out, "Installing models into " + (data / "models").string() +
                            "\nes-en: present\nen-es: present\nspeaker: present\nparakeet: present\nmodels ready\n");
}

// Without a data folder the models go beside the program, where the program looks for them when
// it too runs without one: a copy of the command installs beside the copy.
TEST(SetupCommand, WithoutADataFolderTheModelsGoBesideTheProgram) {
  support::testing::TempDir here;
  fs::copy_file(FETCHERY_COMMAND, here / "fetchery");
  for (const char* file : {"es-en/model.bin", "en-es/model.bin", "speaker.onnx"}) touch(here / "models" / file);
  auto result = support::run_process({(here / "fetchery").string()}, {.env = {{"DIZAVERUDIZ_OVOD", std::nullopt}}});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out, "Installing models into " + (here / "models").string() +
                            "\nes-en: present\nen-es: present\nspeaker: present\nmodels ready\n");
}

TEST(SetupCommand, MissingDataFolderFailsWithStatusOne) {
  support::testing::TempDir temp;
  auto result = run_command({}, temp / "missing");
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.out, "Installing models into " + (temp / "missing" / "models").string() + "\n");
  EXPECT_EQ(result.err, "fetchery: can't make the models folder " + (temp / "missing" / "models").string() +
                            ": No such file or directory. Check the data folder (DIZAVERUDIZ_OVOD).\n");
  EXPECT_FALSE(fs::exists(temp / "missing"));
}

TEST(SetupCommand, UnknownFlagGivesUsageAndStatusTwo) {
  support::testing::TempDir data;
  auto result = run_command({"--turbo"}, data.path());
  EXPECT_EQ(result.exit_code, 2);
  EXPECT_NE(result.err.find("usage: fetchery"), std::string::npos);
  EXPECT_FALSE(fs::exists(data / "models"));
  EXPECT_EQ(run_command({"-h"}, data.path()).exit_code, 0);
}

}  // namespace
