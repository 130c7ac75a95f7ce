// The recordings folder's files are read and written only as the user's own plain files: what
// else stands at a transcript's or a recording's name is left out of the list, the repair and a
// rename, and named in the log with what to do, however it came there.
#include <sys/stat.h>

#include "support/testing/planted.h"
#include "vorlang/recordings/listing.h"
#include "vorlang/recordings/names.h"
#include "vorlang/recordings/own_files.h"
#include "vorlang/recordings/repair.h"
#include "vorlang/recordings/tests/test_helpers.h"

namespace vorlang {
namespace {

using namespace vorlang::testing;
using support::testing::Planted;

// One case for each kind of thing planted, so that a kind this machine cannot plant is skipped by
// itself.
class OwnFilesTest : public RecordingsTest, public ::testing::WithParamInterface<Planted> {};

TEST_P(OwnFilesTest, WhatIsNotTheUsersOwnFileIsNeverReadOrWritten) {
  const Planted kind = GetParam();
  support::testing::TempDir outside;
  const std::string PLANTED = "# planted\n[00:00:01] A (ES): secreto\n";
  write(outside / "planted.txt", PLANTED);
  write(outside / "planted.wav", wav_bytes(16000, 3200, false));
  support::testing::TempDir folder;
  // An unfinished call of the user's beside one planted, both old enough to be closed out.
  write(folder / "call-own.txt", "# own\n[00:00:01] A (ES): hola\n");
  age(folder / "call-own.txt", 3600);
  if (!support::testing::plant(kind, folder / "call-planted.txt", outside / "planted.txt") ||
      !support::testing::plant(kind, folder / "call-planted.wav", outside / "planted.wav"))
    GTEST_SKIP() << support::testing::NOT_PLANTED << " " << support::testing::planted_name(kind);
  if (kind == Planted::other_account)  // what the repair could write to, were it the user's
    for (const char* name : {"call-planted.txt", "call-planted.wav"}) ::chmod((folder / name).c_str(), 0666);
  const std::string passed_over =
      "recordings: 2 files in " + folder.path().string() + " are not read, none of them your own plain file (";
  const std::size_t logged = log_text().size();
  const std::vector<ListedRecording> listed = list_recordings(folder.path());
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed.front().name, "call-own");
  EXPECT_NE(log_text().find(passed_over, logged), std::string::npos) << log_text();
  EXPECT_EQ(rename_recording(folder.path(), "call-planted", "mine"), "That recording isn't there any more.");

  repair_calls(folder.path(), RepairOptions{0, {}});
  EXPECT_NE(read(folder / "call-own.txt").find("# ended unexpectedly"), std::string::npos);
  EXPECT_EQ(read(outside / "planted.txt"), PLANTED);
  if (kind == Planted::other_account) {
    EXPECT_EQ(read(folder / "call-planted.txt"), PLANTED);
    EXPECT_EQ(read(folder / "call-planted.wav"), read(outside / "planted.wav"));
  }

  std::error_code error;
  std::string refused;
  const support::FileHandle opened = open_recording(folder / "call-planted.txt", support::OpenAs::read, error, refused);
  EXPECT_FALSE(opened);
  const std::string said = (folder / "call-planted.txt").string() +
                           " is not read: " + support::testing::refusal_of(kind) + "; move it out of " +
                           folder.path().string();
  EXPECT_EQ(refused, said);
  EXPECT_NE(log_text().find("recordings: " + said + "\n"), std::string::npos) << log_text();
}

INSTANTIATE_TEST_SUITE_P(Planted, OwnFilesTest, ::testing::ValuesIn(support::testing::ALL_PLANTED),
                         support::testing::PlantedName());

}  // namespace
}  // namespace vorlang
