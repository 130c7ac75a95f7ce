/*
 * Tests repair_calls, which closes out call transcripts left unfinished by a crash. It appends
 * kTrailer to each call transcript old enough and without an "# ended" mark. It rewrites the two
 * size fields of that call's WAV headers to the real file length, and it removes leftover .tmp
 * files of cut-short transcript writes. RepairTest ages every input an hour, so the after_s wait
 * passed to repair() decides what counts as old enough. The cases cover header arithmetic, which
 * WAVs belong to a call, the age rule, a second run, damaged or linked inputs, an unwritable
 * transcript and the wait read through Constants.
 */
#include <fcntl.h>
#include <unistd.h>

#include "vorlang/config/constants.h"
#include "vorlang/recordings/listing.h"
#include "vorlang/recordings/repair.h"
#include "vorlang/recordings/tests/test_helpers.h"

namespace vorlang {
namespace {

using namespace vorlang::testing;

// The trailer begins with a newline, so after a body ending in "\n" a blank line separates it. The
// trailer holds "# ended" itself, which is why a second repair leaves the file alone.
const std::string kTrailer =
    "\n# ended unexpectedly (the app was closed or the PC shut down); audio and transcript are complete up to that "
    "moment\n";

class RepairTest : public RecordingsTest {
 protected:
  // A transcript left by a crash, and old enough to be closed out.
  fs::path unfinished(const std::string& stem, const std::string& body = "# header\n") {
    fs::path txt = dir / (stem + ".txt");
    write(txt, body);
    age(txt, 3600);
    return txt;
  }
  fs::path wav(const std::string& name, const std::string& bytes) {
    fs::path p = dir / name;
    write(p, bytes);
    age(p, 3600);
    return p;
  }
  // The default 30 s wait is far below the 3600 s age given to every file built here.
  void repair(double after_s = 30) { repair_calls(dir.path(), RepairOptions{after_s, {}}); }
};

// The RIFF size at offset 4 is the file length minus 8, and the data size at 40 is the length
// minus 44. For example, 100 data bytes make a 144-byte file, so 136 and 100. A file shorter than
// 44 bytes, a RIFX tag or a non-"data" chunk at 36 leaves the WAV untouched, while the transcript
// is still closed out.
TEST_F(RepairTest, HeaderSizesFollowTheFile) {
  struct Case {
    std::string name;
    std::string bytes;
    std::optional<std::pair<uint32_t, uint32_t>> sizes;  // expected at 4 and 40, or untouched
  };
  std::vector<Case> cases = {
      {"call-a.wav", wav_bytes(48000, 100, false), std::make_pair(136u, 100u)},
      {"call-b.wav", wav_bytes(48000, 0, false), std::make_pair(36u, 0u)},
      {"call-c.wav", wav_bytes(48000, 0, false).substr(0, 43), std::nullopt},
      {"call-d.wav", "RIFX" + wav_bytes(48000, 100, false).substr(4), std::nullopt},
      {"call-e.wav", wav_bytes(48000, 100, false).replace(36, 4, "LIST"), std::nullopt},
  };
  for (auto& c : cases) {
    std::string stem = c.name.substr(0, c.name.size() - 4);
    fs::path txt = unfinished(stem);
    fs::path p = wav(c.name, c.bytes);
    repair();
    std::string after = read(p);
    ASSERT_EQ(after.size(), c.bytes.size()) << c.name;
    if (c.sizes) {
      EXPECT_EQ(u32_at(after, 4), c.sizes->first) << c.name;
      EXPECT_EQ(u32_at(after, 40), c.sizes->second) << c.name;
      std::string rest = after;
      // Putting the original bytes back into both fields and comparing shows that those 8 bytes
      // are the only ones changed.
      rest.replace(4, 4, c.bytes.substr(4, 4)).replace(40, 4, c.bytes.substr(40, 4));
      EXPECT_EQ(rest, c.bytes) << "nothing else changes";
    } else {
      EXPECT_EQ(after, c.bytes) << c.name;
    }
    EXPECT_EQ(read(txt), "# header\n" + kTrailer) << c.name;
  }
  EXPECT_NE(log_text().find("INFO closed out call-a.txt"), std::string::npos);
}

// A call's WAVs are its stem alone or its stem plus "-" and digits. The other names keep the zero
// data size written by wav(..., false), and 10 bytes of data make the field at 40 read 10 once
// repaired.
TEST_F(RepairTest, WhichFilesBelongToWhichCall) {
  unfinished("call-S");
  for (auto name : {"call-S.wav", "call-S-2.wav", "call-S-10.wav", "call-S-b.wav", "call-S1.wav", "call-S-.wav",
                    "call-S redo 101112.wav"})
    wav(name, wav_bytes(16000, 10, false));
  repair();
  for (auto name : {"call-S.wav", "call-S-2.wav", "call-S-10.wav"}) EXPECT_EQ(u32_at(read(dir / name), 40), 10u) << name;
  for (auto name : {"call-S-b.wav", "call-S1.wav", "call-S-.wav", "call-S redo 101112.wav"})
    EXPECT_EQ(u32_at(read(dir / name), 40), 0u) << name;
}

// A name must start with "call-" to be repaired, so "my call" is left alone. A redo transcript and
// one with no WAV are closed out, and a transcript already holding "# ended" is untouched wherever
// the mark sits.
TEST_F(RepairTest, OnlyUnfinishedCallTranscripts) {
  auto done = unfinished("call-done", "[00:00:01] Ana (ES): dice # ended aqui\n");
  auto other = unfinished("my call");
  auto redo = unfinished("call-X redo 101112");
  auto transcript_only = unfinished("call-T");
  // Longer than the end a start looks at first: the mark is found anywhere in it all the same.
  const std::string long_done = "[00:00:01] Ana (ES): dice # ended aqui\n" + std::string(10000, 'x') + "\n";
  const std::string long_open = "# header\n" + std::string(10000, 'x') + "\n";
  auto early_mark = unfinished("call-early", long_done);
  auto long_unfinished = unfinished("call-long", long_open);
  repair();
  EXPECT_EQ(read(done), "[00:00:01] Ana (ES): dice # ended aqui\n");
  EXPECT_EQ(read(other), "# header\n");
  EXPECT_EQ(read(redo), "# header\n" + kTrailer);
  EXPECT_EQ(read(transcript_only), "# header\n" + kTrailer);
  EXPECT_EQ(read(early_mark), long_done);
  EXPECT_EQ(read(long_unfinished), long_open + kTrailer);
}

// A call waits while any of its files is younger than the wait. That is why call-wavfresh, whose
// second WAV was just written, keeps its old transcript and old WAV unrepaired. A write time two
// hours ahead also counts as not old enough.
TEST_F(RepairTest, RecentOrFutureFilesWaitAndASecondRunChangesNothing) {
  auto fresh_txt = dir / "call-fresh.txt";
  write(fresh_txt, "# h\n");
  auto old_txt = unfinished("call-wavfresh");
  wav("call-wavfresh.wav", wav_bytes(16000, 10, false));
  write(dir / "call-wavfresh-2.wav", wav_bytes(16000, 10, false));  // written just now
  auto future = unfinished("call-future");
  fs::last_write_time(future, fs::file_time_type::clock::now() + std::chrono::hours(2));
  auto ready = unfinished("call-ready");
  repair(30);
  EXPECT_EQ(read(fresh_txt), "# h\n");
  EXPECT_EQ(read(old_txt), "# header\n");
  EXPECT_EQ(u32_at(read(dir / "call-wavfresh.wav"), 40), 0u);
  EXPECT_EQ(read(future), "# header\n");
  EXPECT_EQ(read(ready), "# header\n" + kTrailer);

  repair(0);
  EXPECT_EQ(read(fresh_txt), "# h\n" + kTrailer);
  EXPECT_EQ(read(old_txt), "# header\n" + kTrailer);
  std::map<std::string, std::string> before;
  for (auto& e : fs::directory_iterator(dir.path())) before[e.path().filename().string()] = read(e.path());
  // Every file's bytes after this run must equal the snapshot taken after the previous one.
  repair(0);
  for (auto& [name, bytes] : before) EXPECT_EQ(read(dir / name), bytes) << name;
}

TEST_F(RepairTest, DamagedInputsNeverStopThePass) {
  // Not UTF-8 at all.
  auto binary = unfinished("call-binary", std::string("\xff\xfe\x00garbage\x80", 11));
  // A link to a file outside the folder is never written through.
  support::testing::TempDir outside;
  write(outside / "victim.txt", "keep me\n");
  write(outside / "victim.wav", wav_bytes(16000, 10, false));
  fs::create_symlink(outside / "victim.txt", dir / "call-link.txt");
  unfinished("call-linkwav");
  fs::create_symlink(outside / "victim.wav", dir / "call-linkwav.wav");
  // A sparse WAV larger than its header can describe.
  auto big = wav("call-big.wav", wav_bytes(48000, 0, false));
  // truncate extends the file to 4,400,000,000 bytes without writing data, past the 4,294,967,295
  // a 32-bit size field can hold, so both fields are saturated at 0xFFFFFFFF.
  ASSERT_EQ(::truncate(big.c_str(), 4400000000LL), 0);
  age(big, 3600);
  unfinished("call-big");

  EXPECT_NO_THROW(repair());
  EXPECT_EQ(read(binary), std::string("\xff\xfe\x00garbage\x80", 11) + kTrailer);
  EXPECT_EQ(read(outside / "victim.txt"), "keep me\n");
  EXPECT_EQ(read(outside / "victim.wav"), wav_bytes(16000, 10, false));
  std::string header(44, '\0');
  std::ifstream(big, std::ios::binary).read(header.data(), 44);
  EXPECT_EQ(u32_at(header, 4), 0xFFFFFFFFu);
  EXPECT_EQ(u32_at(header, 40), 0xFFFFFFFFu);
  EXPECT_NO_THROW(repair_calls(dir / "missing", {}));
}

// A transcript that cannot be opened for writing is logged, and the others are closed out.
// Root writes any file, so only another account can try it.
TEST_F(RepairTest, ATranscriptThatCannotBeWrittenIsLoggedAndTheOthersGoOn) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes a file of mode 0400; run as another account to try it";
  auto locked = unfinished("call-locked");
  // Owner-read-only makes opening for writing fail for this non-root account, so the repair logs
  // the name with the error and still closes out call-other.
  fs::permissions(locked, fs::perms::owner_read);
  auto other = unfinished("call-other");
  EXPECT_NO_THROW(repair());
  EXPECT_NE(log_text().find("WARNING could not close out call-locked.txt: "), std::string::npos) << log_text();
  EXPECT_EQ(read(locked), "# header\n");
  EXPECT_EQ(read(other), "# header\n" + kTrailer);
}

// The wait is the constant the module read from RIRAZOZADEZ_REPAIR_AFTER_S: its one parser
// decides what the variable means, and the repair follows the value it is given.
TEST_F(RepairTest, LeftoversOfCutShortTranscriptWritesAreSwept) {
  // The cases show which .tmp files are swept. Files older than the wait go if they carry a call
  // name, with or without a redo suffix, or if a .txt of the same stem exists. A one-second-old
  // .tmp and notes.tmp stay, and the transcript beside a swept .tmp is still closed out.
  unfinished("call-2025-01-02-030405", "# header\n");
  write(dir / "Kept name.txt", "# header\n");
  const struct {
    std::string name;
    double age;
    bool swept;
  } cases[] = {
      {"call-2025-01-02-030405.tmp", 3600, true},
      {"call-2025-01-02-030406.tmp", 3600, true},       // its transcript was never moved into place
      {"call-2025-01-02-030405 redo 101112.tmp", 3600, true},
      {"Kept name.tmp", 3600, true},                    // a renamed recording's
      {"call-2025-01-02-030407.tmp", 1, false},         // a running call may be rewriting it
      {"notes.tmp", 3600, false},                       // not ours
  };
  for (const auto& c : cases) {
    write(dir / c.name, "# half");
    age(dir / c.name, c.age);
  }
  repair();
  for (const auto& c : cases) EXPECT_EQ(!fs::exists(dir / c.name), c.swept) << c.name;
  EXPECT_NE(log_text().find("removed call-2025-01-02-030405.tmp, left by a transcript write that was cut short"),
            std::string::npos);
  EXPECT_NE(read(dir / "call-2025-01-02-030405.txt").find("# ended unexpectedly"), std::string::npos);
}

// Each row uses its own call-N.txt so earlier rows' results cannot matter. Unset, the wait falls
// between 29 and 31 s. " 12.5 " is read with its spaces trimmed, so 12 s waits and 13 s closes.
// "0" and "-4" close at once, and text that is not a number makes Constants::read throw.
TEST_F(RepairTest, TheWaitComesFromTheModulesConstant) {
  struct Row {
    std::optional<std::string> variable;
    double age_s;
    bool closed;
  };
  const Row rows[] = {{std::nullopt, 29, false}, {std::nullopt, 31, true}, {"0", 1, true},
                      {" 12.5 ", 12, false},     {" 12.5 ", 13, true},     {"-4", 0, true}};
  int n = 0;
  for (const Row& row : rows) {
    // The lookup answers only for RIRAZOZADEZ_REPAIR_AFTER_S and gives nothing for every other
    // name.
    Constants c = Constants::read([&](const std::string& name) -> std::optional<std::string> {
      return name == "RIRAZOZADEZ_REPAIR_AFTER_S" ? row.variable : std::nullopt;
    }, 4);
    fs::path txt = dir / ("call-" + std::to_string(n++) + ".txt");
    write(txt, "# header\n");
    age(txt, row.age_s);
    repair_calls(dir.path(), {.after_s = c.REPAIR_AFTER_S});
    EXPECT_EQ(read(txt) != "# header\n", row.closed) << row.variable.value_or("(unset)") << " " << row.age_s;
  }
  auto soon = [](const std::string& name) -> std::optional<std::string> {
    if (name == "RIRAZOZADEZ_REPAIR_AFTER_S") return "soon";
    return std::nullopt;
  };
  EXPECT_THROW(Constants::read(soon, 4), BadEnvironmentValue);
}

}  // namespace
}  // namespace vorlang
