/*
 * Tests the recording-name rules: how clean_name turns a typed name into a usable stem, which
 * names recording_file accepts, and how rename_recording moves every file of a recording. File
 * moves go through ScriptedFiles. It logs each attempt, can throw permission errors for chosen
 * source names and counts sleeps instead of waiting, so retries, rollback and a file that appears
 * mid-rename run the same way on every run. Each test starts from the empty temporary folder and
 * captured log that RecordingsTest provides.
 */
#include "vorlang/recordings/names.h"
#include "vorlang/recordings/tests/test_helpers.h"

namespace vorlang {
namespace {

using namespace vorlang::testing;
using Files = std::vector<std::string>;

TEST(CleanNameTest, Table) {
  // l119 + " more" is 124 characters; the cap keeps the first 120, which end in the space at index
  // 119, so trimming happens before the cut and not after it.
  const std::string l119(119, 'a'), l130(130, 'b');
  std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {" two   words. ", "two words"},
      {"a<b>c", "abc"},
      {"a\tb", "ab"},
      {"line\nbreak\r", "linebreak"},
      {"x:y/z\\w|q?r*s\"", "xyzwqrs"},
      {"a\u00a0\u2003 b\u3000c", "a b c"},
      {"name. .", "name"},
      {"...", ""},
      {".hidden", ".hidden"},
      {"CON", ""},
      {"con.", ""},
      {"Lpt9", ""},
      {"com0", "com0"},
      {"com10", "com10"},
      {"con.txt", "con.txt"},
      {"con x", "con x"},
      {l130, l130.substr(0, 120)},
      {l119 + " more", l119 + " "},
      {"Llamada con José ☎", "Llamada con José ☎"},
  };
  for (auto& [in, out] : cases) EXPECT_EQ(clean_name(in), out) << in;
}

class NamesTest : public RecordingsTest {
 protected:
  void touch(const std::string& name, const std::string& bytes = "x") { write(dir / name, bytes); }
  // The names are sorted so comparisons do not depend on the order directory_iterator returns
  // entries.
  Files files() {
    Files out;
    for (auto& e : fs::directory_iterator(dir.path())) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(NamesTest, RecordingFile) {
  touch("a.txt");
  touch("B.WAV");
  fs::create_directory(dir / "d.wav");
  support::testing::TempDir outside;
  write(outside / "secret.txt", "secret");
  fs::create_symlink(outside / "secret.txt", dir / "l.txt");
  EXPECT_EQ(recording_file(dir.path(), "a.txt"), dir / "a.txt");
  EXPECT_EQ(recording_file(dir.path(), "B.WAV"), dir / "B.WAV");
  for (std::string bad : {"A.TXT", "sub/a.txt", "../a.txt", "/etc/passwd.txt", "a.txt/", "a.mp3", "d.wav",
                          "missing.wav", "l.txt", "noext", ".txt", "", "..", "a\nb.txt"})
    EXPECT_EQ(recording_file(dir.path(), bad), std::nullopt) << bad;
}

// Moves files for real, logging each move, refusing chosen sources with a permission error a
// number of times, and never sleeping.
struct ScriptedFiles : FileOps {
  Files moves;
  std::map<std::string, int> refuse;  // source name -> refusals left
  std::function<void(const fs::path&, const fs::path&)> before_move;
  int sleeps = 0;
  // The attempt is logged before any refusal, so moves also lists the tries that were refused; the
  // hook runs first so it can change the folder just before the move.
  void check(const fs::path& from, const fs::path& to) {
    if (before_move) before_move(from, to);
    moves.push_back(from.filename().string() + " -> " + to.filename().string());
    auto it = refuse.find(from.filename().string());
    if (it != refuse.end() && it->second > 0) {
      --it->second;
      throw fs::filesystem_error("cannot move", from, to, std::make_error_code(std::errc::permission_denied));
    }
  }
  void rename(const fs::path& from, const fs::path& to) override {
    check(from, to);
    FileOps::rename(from, to);
  }
  void rename_noreplace(const fs::path& from, const fs::path& to) override {
    check(from, to);
    FileOps::rename_noreplace(from, to);
  }
  void sleep(double) override { ++sleeps; }
};

// The transcript is moved first, then the WAVs, then the other transcript of the recording. The
// suffixes "-2" and " redo 101112" carry over to the cleaned new stem, and an empty answer means
// success.
TEST_F(NamesTest, RenamesEveryFileTranscriptFirst) {
  for (auto name : {"X.wav", "X-2.wav", "X redo 101112.txt", "X.txt", "Other.txt"}) touch(name);
  auto ops = std::make_shared<ScriptedFiles>();
  EXPECT_EQ(rename_recording(dir.path(), "X", "  New  name. ", "", ops), "");
  EXPECT_EQ(ops->moves, (Files{"X.txt -> New name.txt", "X.wav -> New name.wav", "X-2.wav -> New name-2.wav",
                               "X redo 101112.txt -> New name redo 101112.txt"}));
  EXPECT_EQ(files(), (Files{"New name redo 101112.txt", "New name-2.wav", "New name.txt", "New name.wav", "Other.txt"}));
  EXPECT_NE(log_text().find("INFO renamed recording X -> New name"), std::string::npos);
}

// Each case returns its message and must leave the folder byte-for-byte as it was with no move
// attempted. " X." cleans to the old name itself, so it succeeds without moving anything, and an
// active call blocks the rename whether it is the recording or its redo.
TEST_F(NamesTest, SimpleOutcomes) {
  touch("W.wav");
  touch("X.txt");
  touch("X redo 101112.txt");
  touch("B.txt");
  touch("x.txt");
  const std::string type_a_name = "Type a name (letters, numbers, spaces; not < > : \" / \\ | ? *).";
  struct Case {
    std::string old, new_name, active, answer;
  };
  std::vector<Case> cases = {
      {"missing", "Y", "", "That recording isn't there any more."},
      {"X", "", "X", "That call is still going. Rename it after you end it."},
      {"X", "Y", "X redo 101112", "That call is still going. Rename it after you end it."},
      {"X", "<>", "", type_a_name},
      {"X", "nul", "", type_a_name},
      {"X", " X.", "", ""},
      {"X", "B", "", "\"B.txt\" already exists. Pick another name."},
      // Only the case differs, but on this disk x.txt is another recording's file.
      {"X", "x", "", "\"x.txt\" already exists. Pick another name."},
  };
  const Files before = files();
  for (auto& c : cases) {
    auto ops = std::make_shared<ScriptedFiles>();
    EXPECT_EQ(rename_recording(dir.path(), c.old, c.new_name, c.active, ops), c.answer) << c.old << " -> " << c.new_name;
    EXPECT_TRUE(ops->moves.empty());
    EXPECT_EQ(files(), before);
  }
  // A recording of WAV files only, and a change of letter case alone.
  EXPECT_EQ(rename_recording(dir.path(), "W", "w2"), "");
  EXPECT_EQ(rename_recording(dir.path(), "w2", "W2"), "");
  EXPECT_TRUE(fs::exists(dir / "W2.wav"));
}

// With 7 refusals, attempts 1 to 7 fail and the 8th succeeds after 7 sleeps. With 8 refusals, all
// 8 attempts fail, still after 7 sleeps, so that is where retrying stops. The transcript already
// moved to Z.txt is then moved back and the error text is put in the answer.
TEST_F(NamesTest, RefusedMovesAreRetriedThenRolledBack) {
  for (auto name : {"X.txt", "X.wav", "X-2.wav"}) touch(name);
  auto ops = std::make_shared<ScriptedFiles>();
  ops->refuse["X.wav"] = 7;
  EXPECT_EQ(rename_recording(dir.path(), "X", "Y", "", ops), "");
  EXPECT_EQ(ops->sleeps, 7);
  EXPECT_EQ(files(), (Files{"Y-2.wav", "Y.txt", "Y.wav"}));

  ops = std::make_shared<ScriptedFiles>();
  ops->refuse["Y.wav"] = 8;
  EXPECT_EQ(rename_recording(dir.path(), "Y", "Z", "", ops),
            "Couldn't rename it (Permission denied). Is it open in another program?");
  EXPECT_EQ(ops->sleeps, 7);
  EXPECT_EQ(ops->moves.back(), "Z.txt -> Y.txt") << "the transcript moved back";
  EXPECT_EQ(files(), (Files{"Y-2.wav", "Y.txt", "Y.wav"}));
}

// The hook creates Y.wav only just before X.wav is moved, after any checks for clashing names. The
// move must fail rather than replace it, and the transcript already moved is returned to X.txt.
TEST_F(NamesTest, AFileThatAppearsMeanwhileIsNeverReplaced) {
  for (auto name : {"X.txt", "X.wav"}) touch(name);
  auto ops = std::make_shared<ScriptedFiles>();
  ops->before_move = [&](const fs::path& from, const fs::path&) {
    if (from.filename() == "X.wav") write(dir / "Y.wav", "someone else's");
  };
  std::string answer = rename_recording(dir.path(), "X", "Y", "", ops);
  EXPECT_EQ(answer.rfind("Couldn't rename it (", 0), 0u) << answer;
  EXPECT_EQ(read(dir / "Y.wav"), "someone else's");
  EXPECT_TRUE(fs::exists(dir / "X.txt"));
  EXPECT_TRUE(fs::exists(dir / "X.wav"));
}

}  // namespace
}  // namespace vorlang
