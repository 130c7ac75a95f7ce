// The page's and the phone page's controls, used in headless Chromium against the real program:
// this test runs the program live on generated models (the speaker model among them) with a test
// microphone that keeps talking (unless the table silences it) and test speakers, then the table
// of controls in page_controls_test.mjs, one row each, which checks what the program did. The
// desktop's opener is the only stand-in.
#include <gtest/gtest.h>

#include <iostream>

#include "support/files.h"
#include "support/process.h"
#include "vorlang/app/tests/desktop_opener.h"
#include "vorlang/app/tests/program_models.h"
#include "vorlang/app/tests/running_program.h"

namespace vorlang {
namespace {

namespace fs = std::filesystem;
using app_testing::RunningProgram;

TEST(ProgramPage, EveryControlDoesItsJobInABrowser) {
  support::testing::TempDir data;
  app_testing::DesktopOpener opener;
  app_testing::put_models(data.path());
  // Chinese's pairs stand in with the generated Spanish ones, so a call language that rules out
  // a level fetches nothing.
  fs::copy(data / "models" / "es-en", data / "models" / "zh-en", fs::copy_options::recursive);
  fs::copy(data / "models" / "en-es", data / "models" / "en-zh", fs::copy_options::recursive);
  // The speaker model too, as fetchery installs it: a call start must not wait for it.
  fs::copy_file(fs::path(VORLANG_ONNX_TEST_MODELS) / "speaker_wespeaker.onnx", data / "models" / "speaker.onnx");
  app_testing::write_recording(data / "mic.wav");
  const fs::path out = data / "recordings", speakers = data / "speakers", held = data / "microphone-held";
  const int port = app_testing::free_port();
  auto env = app_testing::model_env(data.path());
  env.emplace_back("PATH", opener.path_variable());
  env.emplace_back("RIRAZOZADEZ_FAKE_LOOP", "1");  // someone keeps talking
  // ...except while the file `held` exists: then the microphone is silent.
  env.emplace_back("RIRAZOZADEZ_FAKE_HOLD", held.string());
  RunningProgram program(RIRAZOZADEZ_PROGRAM,
                         {"--fake-mic", (data / "mic.wav").string(), "--device", "fake:0", "--fake-speakers",
                          speakers.string(), "--out", out.string(), "--port", std::to_string(port), "--no-browser",
                          "--stay", "--engine", "local"},
                         data.path(), -1, env);
  ASSERT_TRUE(program.wait_for_log("INFO ready: ", std::chrono::seconds(120))) << program.log();
  const std::string token = support::read_file(data / "page-token").value_or("");

  support::ProcessOptions options;
  options.timeout = std::chrono::seconds(240);
  options.env["CHROMIUM"] = CHROMIUM_EXECUTABLE;
  const auto run = support::run_process(
      {NODE_EXECUTABLE, PAGE_CONTROLS_SCRIPT, "--port", std::to_string(port), "--token",
       token.substr(0, token.find('\n')), "--data", data.path().string(), "--out", out.string(), "--speakers",
       speakers.string(), "--opened", opener.opened_file().string(), "--held", held.string(), "--playwright",
       PLAYWRIGHT_DIR},
      options);
  std::cout << run.out;
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err << "\nThe program's log:\n" << program.log();

  program.signal(SIGTERM);
  EXPECT_EQ(program.wait(), 0);
}

}  // namespace
}  // namespace vorlang
