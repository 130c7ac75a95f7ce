/*
 * Tests how recordings are listed from a folder of transcript (.txt) and audio (.wav) files: how
 * files are grouped by name, how lengths come from audio sizes or the transcript's closing line,
 * how the spoken-text summary, start time, labels and active flag are derived, and how the JSON
 * result is shaped. Most tests write files into the fixture's folder `dir`, call `list_recordings`
 * or `_recording_parts`, and check the fields. Later tests cover odd file names, agreement with
 * `recording_file`, renames racing the listing, and transcripts that cannot be read or are very
 * long.
 */
#include <atomic>

#include "support/json.h"
#include "support/thread.h"
#include "support/utf8.h"
#include "vorlang/recordings/call.h"
#include "vorlang/recordings/listing.h"
#include "vorlang/recordings/names.h"
#include "vorlang/recordings/tests/test_helpers.h"
#include "vorlang/recordings/text_utils.h"

namespace vorlang {
namespace {

using namespace vorlang::testing;

class ListingTest : public RecordingsTest {
 protected:
  // Writes the given bytes (empty by default) to a file of that name in the fixture's folder.
  void touch(const std::string& name, const std::string& bytes = "") { write(dir / name, bytes); }
  std::vector<std::string> names(const std::vector<ListedRecording>& list) {
    std::vector<std::string> out;
    for (auto& r : list) out.push_back(r.name);
    return out;
  }
  // Returns a pointer into `list`, valid only while `list` lives, or nullptr when no recording has
  // that name.
  const ListedRecording* find(const std::vector<ListedRecording>& list, const std::string& name) {
    for (auto& r : list)
      if (r.name == name) return &r;
    return nullptr;
  }
};

using Files = std::vector<std::string>;

TEST_F(ListingTest, GroupsFilesIntoRecordings) {
  struct Case {
    Files files;
    std::map<std::string, std::tuple<std::string, Files, Files>> groups;  // name -> txt, wavs, redos
  };
  // The cases show the grouping rules. "-N" audio files sort by number (9 before 10) and join X
  // when X.txt exists, but stay separate otherwise. Redo transcripts attach to X, yet stand alone
  // without it. An exact "A-2.txt" claims "A-2.wav". Extensions match in any case, and other
  // extensions, a bare ".wav" and names without extension are ignored.
  std::vector<Case> cases = {
      {{"X-10.wav", "X.wav", "X-9.wav", "X-2.wav", "X.txt"},
       {{"X", {"X.txt", {"X.wav", "X-2.wav", "X-9.wav", "X-10.wav"}, {}}}}},
      {{"X.txt", "X-2.wav", "X redo 101112.txt", "X redo 090000.txt"},
       {{"X", {"X.txt", {"X-2.wav"}, {"X redo 090000.txt", "X redo 101112.txt"}}}}},
      {{"X.wav", "X redo 101112.txt"}, {{"X", {"", {"X.wav"}, {"X redo 101112.txt"}}}}},
      {{"X redo 101112.txt"}, {{"X redo 101112", {"X redo 101112.txt", {}, {}}}}},
      {{"X-2.wav", "X.wav"}, {{"X-2", {"", {"X-2.wav"}, {}}}, {"X", {"", {"X.wav"}, {}}}}},
      {{"call-2025-01-02-030405.wav"}, {{"call-2025-01-02-030405", {"", {"call-2025-01-02-030405.wav"}, {}}}}},
      {{"A.txt", "A-2.txt", "A-2.wav"}, {{"A", {"A.txt", {}, {}}}, {"A-2", {"A-2.txt", {"A-2.wav"}, {}}}}},
      {{"B.TXT", "B.Wav", "B.tmp", "B.json", ".wav", "noext"}, {{"B", {"B.TXT", {"B.Wav"}, {}}}}},
  };
  for (auto& c : cases) {
    support::testing::TempDir d;
    for (auto& f : c.files) write(d / f, "");
    // A folder named like an audio file; the expected counts leave no room for it, so it must not
    // be grouped.
    fs::create_directory(d / "sub.wav");
    auto groups = _recording_parts(d.path());
    ASSERT_EQ(groups.size(), c.groups.size()) << c.files[0];
    for (auto& [name, want] : c.groups) {
      auto* g = groups.find(name);
      ASSERT_TRUE(g) << name;
      EXPECT_EQ(g->txt ? g->txt->filename().string() : "", std::get<0>(want)) << name;
      Files wavs, redos;
      for (auto& p : g->wavs) wavs.push_back(p.filename().string());
      for (auto& p : g->redos) redos.push_back(p.filename().string());
      // Only redos are sorted here; the audio order returned is compared as is.
      std::sort(redos.begin(), redos.end());
      EXPECT_EQ(wavs, std::get<1>(want)) << name;
      EXPECT_EQ(redos, std::get<2>(want)) << name;
    }
  }
  EXPECT_TRUE(list_recordings(dir / "missing").empty());
  // The fixture's own folder is still empty; each case above wrote into its own TempDir.
  EXPECT_TRUE(list_recordings(dir.path()).empty());
}

TEST_F(ListingTest, LengthsFromWavSizesOrTheTrailer) {
  EXPECT_EQ(_wav_seconds(dir / "missing.wav"), 0.0);
  touch("one.wav", wav_bytes(16000, 32000));
  // 32000 bytes at 16000 Hz is 1.0 s, i.e. two bytes per sample.
  EXPECT_EQ(_wav_seconds(dir / "one.wav"), 1.0);
  touch("short.wav", wav_bytes(16000, 0).substr(0, 30));
  // A file cut to 30 bytes, shorter than the 44-byte header, counts as 0.
  EXPECT_EQ(_wav_seconds(dir / "short.wav"), 0.0);
  touch("unsized.wav", wav_bytes(8000, 8000, false));
  EXPECT_EQ(_wav_seconds(dir / "unsized.wav"), 0.5) << "the size of the file counts, not the header's";

  // A.wav is 1968000 bytes = 61.5 s and B.wav 12.5 s. They list as 62 and 12, so halves round to
  // the even number. A takes its longest file, not the 73.5 s sum.
  touch("A.wav", wav_bytes(16000, 16000 * 2 * 61 + 16000));  // 61.5 s
  touch("A-2.wav", wav_bytes(16000, 16000 * 2 * 12));
  touch("B.wav", wav_bytes(16000, 16000 * 25));  // 12.5 s
  // C has no audio, so its length comes from the closing line: 00:02:05 is 125 s. D has neither
  // audio nor closing line and gets 0.
  touch("C.txt", "# C \u2014 x\n# audio: not saved   engine: e\n\n\n# ended 2025-01-02 03:04:05, 00:02:05 of audio\n");
  touch("D.txt", "# D \u2014 x\n# audio: not saved   engine: e\n\n[00:00:01] Ana (ES): hola\n");
  touch("E.txt", "# E \u2014 x\n\n# ended 2025-01-02 03:04:05, 00:02:05 of audio\n");
  // E has a closing line but an 11-byte audio file; the expected 0 shows the audio file's size is
  // used, not the trailer.
  touch("E.wav", "RIFF broken");
  touch("F.txt", "# F \u2014 x\r\n# audio: n   engine: e\r\n\r\n[00:00:01] Ana (ES): hola\r\n\r\n# ended 2025-01-02 03:04:05, 00:02:05 of audio\r\n");
  auto list = list_recordings(dir.path());
  std::map<std::string, long long> seconds;
  for (auto& r : list) seconds[r.name] = r.seconds;
  EXPECT_EQ(seconds["A"], 62);
  EXPECT_EQ(seconds["B"], 12);
  EXPECT_EQ(seconds["C"], 125);
  EXPECT_EQ(seconds["D"], 0);
  EXPECT_EQ(seconds["E"], 0);
  EXPECT_EQ(seconds["F"], 125) << "Windows line ends read the same";
  for (auto& r : list) {
    if (r.name == "F") {
      EXPECT_EQ(r.said, "hola");
    }
  }
}

// An entry runs to its line end: a lone CR ends it (it reads as a line end), other breaks do not.
TEST_F(ListingTest, SaidEntriesRunToTheLineEnd) {
  // U+2028 and U+0085 stay inside the first entry. The lone CR ends the second one, so "e" is
  // dropped, and entries are joined by " · ".
  touch("G.txt", "# G \u2014 x\n\n[00:00:01] Ana (ES): a\u2028b\u0085c\n[00:00:02] Ana (ES): d\re\n");
  auto list = list_recordings(dir.path());
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].said, "a\u2028b\u0085c \u00b7 d");
}

TEST_F(ListingTest, SaidStartedLabelsAndOrder) {
  double t0 = local_epoch(2025, 1, 2, 3, 4, 5);
  CallOptions o;
  // A manual clock fixes the call's start at t0, which matches the stamp in the expected file name
  // call-2025-01-02-030405.
  o.clock = std::make_shared<support::testing::ManualClock>(t0);
  {
    Call call(dir.path(), "e", {{0, 16000}, {1, 16000}}, std::nullopt, "all", {}, {{0, "Mic"}, {1, "Computer audio"}}, o);
    // Registers the two speakers without adding an entry; speaker 1's name contains "(".
    call.put(std::nullopt, std::vector<std::string>{"Ana", "B (boss)"});
    std::string long_text(100, 'x');
    for (int seq = 1; seq <= 6; ++seq)
      call.put(LineData{.seq = seq, .t = 1.0 * seq, .speaker = seq == 2 ? 1 : 0, .lang = "es",
                        .text = "  " + std::to_string(seq) + long_text + "  ",
                        .translation = "translated"});
    // 100 blocks of 480 samples = 48000 samples = 3 s at 16000 Hz, the expected `seconds`.
    for (int k = 0; k < 100; ++k) call.write_audio(Block(480), 0);
    call.end();
  }
  // Renamed afterwards: the start still comes from the header.
  for (auto ext : {".txt", ".wav", "-2.wav"})
    fs::rename(dir / (std::string("call-2025-01-02-030405") + ext), dir / (std::string("Renamed") + ext));
  // Month 13 cannot be a date, so this name's start must come from the file's time instead.
  touch("call-2025-13-02-030405.wav", wav_bytes(16000, 32000));
  age(dir / "call-2025-13-02-030405.wav", 1000);

  auto list = list_recordings(dir.path());
  ASSERT_EQ(list.size(), 2u);
  auto& r = list[1];
  EXPECT_EQ(r.name, "Renamed");
  EXPECT_DOUBLE_EQ(r.started, t0);
  EXPECT_EQ(r.seconds, 3);
  EXPECT_EQ(r.audio, (Files{"Renamed.wav", "Renamed-2.wav"}));
  EXPECT_EQ(r.labels, (Files{"Mic", "Computer audio"}));
  EXPECT_EQ(r.transcript, "Renamed.txt");
  // Entries 1, 3, 4, 5 (entry 2's speaker holds "("), stripped, joined, cut to 220 characters.
  std::string x(100, 'x');
  // Entries are "1"+100 x = 101 characters each, joined by three-character " · " separators:
  // 101+3+101+3+101 = 309 characters. Cutting to 220 drops 89 trailing single-byte 'x', so the
  // byte substr matches the character cut.
  std::string said = "1" + x + " \u00b7 3" + x + " \u00b7 4" + x;
  EXPECT_EQ(support::utf8::count(r.said), 220u);
  EXPECT_EQ(r.said, said.substr(0, said.size() - (support::utf8::count(said) - 220)));
  // No active name was passed, so nothing is active.
  EXPECT_FALSE(r.active);

  auto& bad = list[0];
  EXPECT_EQ(bad.name, "call-2025-13-02-030405");
  double mtime =
      std::chrono::duration<double>(
          fs::file_time_type::clock::to_sys(fs::last_write_time(dir / (bad.name + ".wav"))).time_since_epoch())
          .count();
  EXPECT_NEAR(bad.started, mtime - 1.0, 1e-3) << "month 13 falls back to the file time less the length";

  auto json = to_json(list);
  EXPECT_EQ(json[1]["started"].get<double>(), t0);
  Files keys;
  for (auto& [k, v] : json[1].items()) keys.push_back(k);
  // The JSON keeps this field order for each recording.
  EXPECT_EQ(keys, (Files{"name", "started", "seconds", "audio", "transcript", "labels", "redos", "said", "active"}));
}

TEST_F(ListingTest, TheCallInProgressAndItsReplay) {
  touch("X.txt", "# call-2025-01-02-030405 \u2014 x\n");
  touch("X redo 101112.txt", "# X redo 101112 \u2014 x\n");
  touch("Y redo 101112.txt", "# Y redo 101112 \u2014 x\n");
  // The active name is a redo attached to X, so it is not a recording of its own and nothing is
  // flagged active.
  auto list = list_recordings(dir.path(), "X redo 101112");
  for (auto& r : list) EXPECT_FALSE(r.active) << r.name;
  ASSERT_TRUE(find(list, "X"));
  EXPECT_EQ(find(list, "X")->redos, Files{"X redo 101112.txt"});
  // Y's redo has no base recording, so it stands alone and is flagged active.
  list = list_recordings(dir.path(), "Y redo 101112");
  ASSERT_TRUE(find(list, "Y redo 101112"));
  EXPECT_TRUE(find(list, "Y redo 101112")->active);
}

TEST_F(ListingTest, EqualStartsKeepTheirOrder) {
  for (auto name : {"b", "a", "c"}) touch(std::string(name) + ".txt", "# call-2025-01-02-030405 \u2014 x\n");
  auto list = list_recordings(dir.path());
  auto parts = _recording_parts(dir.path());
  Files group_order;
  for (auto& [name, g] : parts.items()) group_order.push_back(name);
  // Recordings with equal starts must come out in the order the groups are held.
  EXPECT_EQ(names(list), group_order);
}

TEST_F(ListingTest, OddFileNames) {
  const Files odd = {"café ☎ llamada.txt", "with\nnewline.wav", "  spaces  .txt", "quote\"and'apos.wav",
                     "bad\xff\xfeutf8.txt", "-.wav", "redo only redo 123456.txt", "x.y.z.wav"};
  for (auto& name : odd) touch(name, name.ends_with(".wav") ? wav_bytes(16000, 32000) : "[00:00:01] A (ES): hola\n");
  // Links are not followed: a link to a file outside the folder is not listed.
  support::testing::TempDir outside;
  write(outside / "secret.txt", "secret");
  // A link inside the folder to a file outside it; the expected set below has no "link".
  fs::create_symlink(outside / "secret.txt", dir / "link.txt");
  auto list = list_recordings(dir.path());
  std::set<std::string> got;
  for (auto& r : list) got.insert(r.name);
  // A name the page could not ask for again is not shown (see ListingAndOpeningAgree).
  std::set<std::string> want = {"café ☎ llamada", "  spaces  ", "quote\"and'apos", "-", "redo only redo 123456", "x.y.z"};
  EXPECT_EQ(got, want);
  for (auto& r : list) {
    if (!r.audio.empty()) {
      EXPECT_EQ(r.seconds, 1) << r.name;
    } else {
      EXPECT_EQ(r.said, "hola") << r.name;
    }
  }
  // The names must survive conversion to JSON text.
  EXPECT_NO_THROW(support::dump_json(to_json(list)));
}

TEST_F(ListingTest, ListingAndOpeningAgree) {
  // Every file that is listed opens by the name the page gets, and no other file opens.
  const Files names = {"café ☎ llamada.txt", "with\nnewline.wav",  "with\rreturn.txt", "tab\there.txt",
                       "del\x7f.wav",        "bad\xff\xfeutf8.txt", "overlong\xc0\xaf.txt", "back\\slash.wav",
                       "surrogate\xed\xa0\x80.txt", "fine name.WAV", "line\u2028sep.txt"};
  for (auto& name : names) touch(name, name.ends_with(".txt") ? "[00:00:01] A (ES): hola\n" : wav_bytes(16000, 32000));
  // What the page receives, read back as the page reads it.
  const support::Json page = support::Json::parse(support::dump_json(to_json(list_recordings(dir.path()))));
  std::set<std::string> listed;
  for (auto& r : page) {
    if (!r["transcript"].get<std::string>().empty()) listed.insert(r["transcript"].get<std::string>());
    for (auto& a : r["audio"]) listed.insert(a.get<std::string>());
  }
  for (auto& name : listed) EXPECT_TRUE(recording_file(dir.path(), name)) << "listed but refused: " << name;
  // Each created name opens exactly when it was listed. Per the expected set below, only three of
  // the eleven are.
  for (auto& name : names) EXPECT_EQ(recording_file(dir.path(), name).has_value(), listed.count(name) == 1) << name;
  EXPECT_EQ(listed, (std::set<std::string>{"café ☎ llamada.txt", "fine name.WAV", "line\u2028sep.txt"}));
}

TEST_F(ListingTest, FilesMovingDuringTheListDoNotFailIt) {
  for (int k = 0; k < 20; ++k) {
    std::string stem = "rec" + std::to_string(k);
    touch(stem + ".txt", "[00:00:01] A (ES): hola\n");
    touch(stem + "-x.txt", "[00:00:01] A (ES): hola\n");
  }
  touch("moving.txt", "[00:00:01] A (ES): hola\n");
  touch("moving.wav", wav_bytes(16000, 32000));
  std::atomic<bool> stop{false};
  // A rename on another request moves a recording back and forth meanwhile.
  auto mover = support::start_thread("rename", [&] {
    std::error_code ec;
    for (bool there = true; !stop; there = !there) {
      for (auto ext : {".txt", ".wav"}) {
        fs::path a = dir / (std::string("moving") + ext), b = dir / (std::string("moved") + ext);
        fs::rename(there ? a : b, there ? b : a, ec);
      }
    }
  });
  for (int k = 0; k < 100; ++k) {
    std::vector<ListedRecording> list;
    EXPECT_NO_THROW(list = list_recordings(dir.path()));
    // The 40 "rec" transcripts are always there; the moving recording may be caught mid-rename and
    // missed.
    EXPECT_GE(list.size(), 40u);
  }
  // Stops and joins the mover before the captured locals go out of scope.
  stop = true;
  mover.join();
}

TEST_F(ListingTest, UnreadableAndOverlongTranscripts) {
  // A transcript-only recording whose transcript cannot be read (as a normal user): it is
  // listed without words.
  touch("gone.txt", "x");
  // With no permissions the file cannot be read, but it must still be listed.
  fs::permissions(dir / "gone.txt", fs::perms::none);
  touch("fine.txt", "[00:00:01] A (ES): hola\n");
  // A transcript line far longer than the opening text.
  touch("long.txt", "[00:00:01] A (ES): " + std::string(100000, 'a') + "\n");
  auto list = list_recordings(dir.path());
  EXPECT_EQ(list.size(), 3u);
  auto* long_one = find(list, "long");
  ASSERT_TRUE(long_one);
  // The 100000-character entry is cut to 220 characters, like any other.
  EXPECT_EQ(support::utf8::count(long_one->said), 220u);
}

}  // namespace
}  // namespace vorlang
