/*
 * Checks the advice shown when models are missing from the models folder. model_advice builds the
 * sentence from the two MissingModels flags, and with_advice appends it to an error. fetch_command
 * builds the shell line that runs the fetcher for a platform, and fetchery_path finds the fetcher
 * relative to the program's folder.
 */
#include "vorlang/app/model_advice.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/testing/temp_dir.h"

namespace vorlang {
namespace {

TEST(ModelAdvice, NamesWhatIsMissingAndTheCommandThatFetchesIt) {
  struct Case {
    MissingModels missing;
    std::string advice;
  };
  const std::string models = "/data/models";
  const std::string command = "FETCH";
  // No flags give empty advice; "them" or "it" follows how many kinds are missing, and both flags
  // are joined with "and".
  const Case cases[] = {
      {{}, ""},
      {{.translation = true},
       "Missing in /data/models: the translation models (Spanish \u2192 English and English \u2192 Spanish). "
       "Fetch them with: FETCH \u2014 then start rirazozadez again."},
      {{.recognition = true},
       "Missing in /data/models: the speech recognition model Parakeet (~490 MB). "
       "Fetch it with: FETCH \u2014 then start rirazozadez again."},
      {{.translation = true, .recognition = true},
       "Missing in /data/models: the translation models (Spanish \u2192 English and English \u2192 Spanish) and the "
       "speech recognition model Parakeet (~490 MB). Fetch them with: FETCH \u2014 then start rirazozadez again."},
  };
  for (const auto& c : cases) EXPECT_EQ(model_advice(c.missing, models, command), c.advice);
  // Empty advice returns the message as is, with no trailing space.
  EXPECT_EQ(with_advice("Broken.", ""), "Broken.");
  EXPECT_EQ(with_advice("Broken.", "Mend it."), "Broken. Mend it.");
}

TEST(ModelAdvice, TheCommandSetsTheDataFolderAndQuotesWhatAShellWouldSplit) {
  using platforms::Platform;
  // Paths without shell-special characters stay unquoted, and a false flag adds nothing.
  EXPECT_EQ(fetch_command("/opt/app/fetchery", "/home/a/data", false, Platform::other),
            "DIZAVERUDIZ_OVOD=/home/a/data /opt/app/fetchery");
  // "it's" becomes '/home/a/it'\''s': close the quote, add an escaped quote, reopen. The space in
  // "my app" forces quotes, and the true flag appends --parakeet.
  EXPECT_EQ(fetch_command("/opt/my app/fetchery", "/home/a/it's", true, Platform::mac),
            "DIZAVERUDIZ_OVOD='/home/a/it'\\''s' '/opt/my app/fetchery' --parakeet");
}

TEST(ModelAdvice, OnWindowsTheSetupScriptIsTheStep) {
  // On Windows the paths and flag are not used; the whole step is the setup script.
  EXPECT_EQ(fetch_command("C:/Sprevo/fetchery.exe", "C:/Users/a/Sprevo", true, platforms::Platform::windows),
            "SETUP.cmd");
}

TEST(ModelAdvice, FindsTheSetupCommandBesideTheProgramOrInTheBuildTree) {
  support::testing::TempDir tree;
  const auto here = tree / "build" / "vorlang" / "app";
  std::filesystem::create_directories(here);
  // With no fetcher found, the bare name is returned.
  EXPECT_EQ(fetchery_path(here), "fetchery");
  std::filesystem::create_directories(tree / "build" / "fetchery");
  std::ofstream(tree / "build" / "fetchery" / "fetchery") << "";
  // Two levels up from build/vorlang/app, the build tree's fetchery/fetchery is found.
  EXPECT_EQ(fetchery_path(here), tree / "build" / "fetchery" / "fetchery");
  std::ofstream(here / "fetchery") << "";
  // A copy beside the program wins over the build-tree one.
  EXPECT_EQ(fetchery_path(here), here / "fetchery");
}

}  // namespace
}  // namespace vorlang
