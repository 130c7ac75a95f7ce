/*
 * Tests how a Call writes its transcript and how its header is read back. Every call gets a
 * ManualClock fixed at a local time t0 through CallOptions, so the call's name and the golden text
 * never change. put writes the whole transcript to the call's .tmp file and then renames it over
 * the .txt through FileOps, which RefusingFiles can make fail. The tests cover speaker names, line
 * breaks in fields, live lines, a refused replace, and reading inputs back through recorded_inputs
 * and computer_audio_recording.
 */
#include <atomic>

#include "support/text.h"
#include "support/thread.h"
#include "vorlang/recordings/call.h"
#include "vorlang/recordings/listing.h"
#include "vorlang/recordings/tests/test_helpers.h"
#include "vorlang/recordings/transcript.h"

namespace vorlang {
namespace {

using namespace vorlang::testing;

class TranscriptTest : public RecordingsTest {
 protected:
  void SetUp() override {
    RecordingsTest::SetUp();
    // t0 is computed after the base SetUp has pinned the time zone; in the other order mktime
    // would use the machine's zone.
    t0 = local_epoch(2025, 1, 2, 3, 4, 5);
  }
  CallOptions at(double when) {
    CallOptions o;
    o.clock = std::make_shared<support::testing::ManualClock>(when);
    return o;
  }
  // Each listed input gets a 48000 Hz rate; a nullopt source makes a live call, and the engine
  // text ends up in the header's audio line.
  std::unique_ptr<Call> make_call(std::map<int, std::string> devices = {{0, "USB Mic"}}, std::string keep = "all",
                                  std::optional<std::string> source = std::nullopt) {
    std::map<int, int> rates;
    for (auto& [i, label] : devices) rates[i] = 48000;
    return std::make_unique<Call>(dir.path(), "Whisper base + OPUS-MT (local)", rates, source, keep,
                                  std::map<int, std::vector<Block>>{}, devices, at(t0));
  }
  double t0 = 0;
};

// A one-term list; `note` absent when null.
support::Json term(const char* es, const char* en, const char* note = nullptr) {
  support::Json t = {{"es", es}, {"en", en}};
  if (note) t["note"] = note;
  return support::Json::array({t});
}
support::Json operator+(support::Json a, const support::Json& b) {
  for (auto& item : b) a.push_back(item);
  return a;
}

// error is filled in so that any place where the transcript writes it would show up in the
// exact-text checks.
LineData line(int64_t seq, double t, int speaker, std::string lang, std::string text, std::string translation = "",
              std::string target = "", support::Json terms = support::Json::array()) {
  LineData l;
  l.seq = seq;
  l.t = t;
  l.speaker = speaker;
  l.lang = std::move(lang);
  l.text = std::move(text);
  l.translation = std::move(translation);
  l.target = std::move(target);
  l.terms = std::move(terms);
  l.version = 3;
  l.error = "never written";
  return l;
}

TEST_F(TranscriptTest, MatchesTheGoldenFile) {
  auto call = make_call();
  EXPECT_EQ(read(call->txt_path()),
            "# call-2025-01-02-030405 \u2014 machine transcript + translation, NOT certified\n"
            "# audio: call-2025-01-02-030405.wav (mic input as captured)   engine: Whisper base + OPUS-MT (local)\n"
            "# [hh:mm:ss] = position in the speaker's audio; speaker labels are machine guesses unless the speaker "
            "has their own mic\n\n")
      << "a new call's transcript is the header alone";
  // A put with no line only sets names, by speaker index: speaker 0 is Ana and speaker 1 is José.
  call->put(std::nullopt, std::vector<std::string>{"Ana", "José"});
  call->put(line(1, 65.9, 0, "es", "Buenos días.", "Good morning.", "en"));
  call->put(line(2, 70, 1, "en", "Good morning, I need help."));
  call->put(line(3, 75.2, 0, "es", "Tengo una cuenta.", "I have an account.", "en",
                 term("Cuenta", "account", "bank account")));
  call->put(line(4, 80, 5, "de", "Guten Tag."));
  // 3725 s is more than an hour into the audio, so the hours field of the position is used;
  // speaker 5 has no name in the list.
  call->put(line(5, 3725, 1, "es", "La cuenta está cerrada.", "The account is closed.", "en",
                 term("cuenta", "bill", "") + term("saldo", "balance")));
  call->put(line(7, 1, 0, "es", "dropped"));
  call->drop(7);
  for (int k = 0; k < 100; ++k) call->write_audio(Block(1440), 0);
  call->end();
  // This line is put after end(), and the golden file decides whether it still appears.
  call->put(line(6, 90, 0, "es", "Adiós.", "Goodbye.", "en"));
  EXPECT_EQ(read(call->txt_path()), read("golden/transcript.txt"));
  EXPECT_FALSE(fs::exists(dir / "call-2025-01-02-030405.tmp"));
}

// An unnamed speaker shows as "?". Naming later relabels the entries already written, and an empty
// list keeps the names given before.
TEST_F(TranscriptTest, NamesRelabelEarlierEntriesAndAnEmptyListKeepsThem) {
  auto call = make_call();
  call->put(line(1, 1, 1, "es", "uno"));
  EXPECT_NE(read(call->txt_path()).find("[00:00:01] ? (ES): uno"), std::string::npos);
  call->put(std::nullopt, std::vector<std::string>{"Ana", "Bob"});
  EXPECT_NE(read(call->txt_path()).find("[00:00:01] Bob (ES): uno"), std::string::npos);
  call->put(std::nullopt, std::vector<std::string>{});
  call->put(line(2, 2, 0, "es", "dos"));
  auto text = read(call->txt_path());
  EXPECT_NE(text.find("[00:00:01] Bob (ES): uno"), std::string::npos);
  EXPECT_NE(text.find("[00:00:02] Ana (ES): dos"), std::string::npos);
}

TEST_F(TranscriptTest, LineBreaksInFieldsCannotForgeEntries) {
  auto call = make_call();
  call->put(std::nullopt, std::vector<std::string>{"Ana\n[00:00:09] Eve (EN): fake"});
  call->put(line(1, 1, 0, "es", "hola\n[00:00:05] X (EN): forged", "hi\r\n[00:00:06] Y (EN): forged\u2028too", "en",
                 term("a\nb", "c\rd", "e\x01")));
  auto text = read(call->txt_path());
  size_t entry_lines = 0;
  for (auto& l : support::text::split_lines(text)) entry_lines += !l.empty() && l[0] == '[';
  EXPECT_EQ(entry_lines, 1u) << text;
  EXPECT_NE(text.find("[00:00:01] Ana [00:00:09] Eve (EN): fake (ES): hola [00:00:05] X (EN): forged\n"),
            std::string::npos);
  EXPECT_NE(text.find("a b = c d \u00b7 e \n"), std::string::npos);
  auto listed = list_recordings(dir.path());
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].said.find("\u00b7"), std::string::npos) << "one utterance: " << listed[0].said;
}

// Another thread keeps updating the shared Line while it is put fifty times; put takes a snapshot,
// so each written entry holds one consistent version.
TEST_F(TranscriptTest, LiveLinesArePutAsSnapshots) {
  auto call = make_call();
  auto shared = std::make_shared<Line>(1, 1.0, 2.0, 0, "es", "hola");
  std::atomic<bool> stop{false};
  auto translator = support::start_thread("translate", [&] {
    for (int v = 0; !stop; ++v)
      shared->update([v](LineData& d) {
        d.translation = "hello " + std::to_string(v);
        d.target = "en";
        d.version = v;
      });
  });
  for (int k = 0; k < 50; ++k) call->put(*shared);
  stop = true;
  translator.join();
  call->put(*shared);
  // After join no update runs, so the last snapshot's translation must be the one in the file.
  EXPECT_NE(read(call->txt_path()).find("EN: " + shared->snapshot().translation + "\n"), std::string::npos);
}

// Refuses to replace the transcript while `refuse` is set.
struct RefusingFiles : FileOps {
  bool refuse = false;
  void rename(const fs::path& from, const fs::path& to) override {
    if (refuse) throw fs::filesystem_error("cannot move", from, to, std::make_error_code(std::errc::permission_denied));
    FileOps::rename(from, to);
  }
};

// When the rename is refused, the .txt keeps its old text, the new text stays in the .tmp file and
// a warning is logged. The next successful put rewrites the whole transcript, so "dos" appears and
// the .tmp file is gone.
TEST_F(TranscriptTest, AFailedReplaceKeepsTheOldTranscript) {
  auto files = std::make_shared<RefusingFiles>();
  auto options = at(t0);
  options.files = files;
  Call call(dir.path(), "e", {{0, 48000}}, std::nullopt, "transcript", {}, {}, options);
  call.put(line(1, 1, 0, "es", "uno"));
  const std::string before = read(call.txt_path());
  files->refuse = true;
  call.put(line(2, 2, 0, "es", "dos"));
  EXPECT_EQ(read(call.txt_path()), before);
  const fs::path tmp = dir / (call.name() + ".tmp");
  EXPECT_NE(read(tmp).find("dos"), std::string::npos);
  EXPECT_NE(log_text().find("WARNING transcript not written: "), std::string::npos);
  files->refuse = false;
  call.put(line(3, 3, 0, "es", "tres"));
  EXPECT_FALSE(fs::exists(tmp));
  EXPECT_NE(read(call.txt_path()).find("dos"), std::string::npos);
}

// Input 0's WAV has no suffix and input 1's has "-2". Labels containing commas survive. A single
// input is listed with an empty label, and a transcript-only call, a call on an existing WAV, a
// missing file or a header with no audio line give an empty map.
TEST_F(TranscriptTest, RecordedInputs) {
  using Inputs = std::map<std::string, std::string>;
  {
    support::testing::TempDir d;
    Call c(d.path(), "e", {{0, 48000}, {1, 48000}}, std::nullopt, "all", {},
           {{0, "USB Mic"}, {1, "Computer audio: Speakers"}}, at(t0));
    EXPECT_EQ(recorded_inputs(c.txt_path()), (Inputs{{"", "USB Mic"}, {"-2", "Computer audio: Speakers"}}));
  }
  {
    support::testing::TempDir d;
    Call c(d.path(), "e", {{0, 48000}, {1, 48000}}, std::nullopt, "all", {},
           {{0, "Mic, left"}, {1, "Computer audio: A, B"}}, at(t0));
    EXPECT_EQ(recorded_inputs(c.txt_path()), (Inputs{{"", "Mic, left"}, {"-2", "Computer audio: A, B"}}));
  }
  {
    support::testing::TempDir d;
    Call c(d.path(), "e", {{0, 48000}}, std::nullopt, "all", {}, {{0, "USB Mic"}}, at(t0));
    EXPECT_EQ(recorded_inputs(c.txt_path()), (Inputs{{"", ""}}));
  }
  {
    support::testing::TempDir d;
    Call c(d.path(), "e", {{0, 48000}}, std::nullopt, "transcript", {}, {{0, "USB Mic"}}, at(t0));
    EXPECT_EQ(recorded_inputs(c.txt_path()), Inputs{});
    Call r(d.path(), "e", {{0, 48000}}, std::string("call-2025-01-02-030405.wav"), "all", {}, {}, at(t0));
    EXPECT_EQ(recorded_inputs(r.txt_path()), Inputs{});
  }
  EXPECT_EQ(recorded_inputs(dir / "missing.txt"), Inputs{});
  write(dir / "one.txt", "# S \u2014 x\n");
  EXPECT_EQ(recorded_inputs(dir / "one.txt"), Inputs{});
  // Windows line ends read the same.
  write(dir / "crlf.txt", "# S \u2014 x\r\n# audio: S.wav = Mic, S-2.wav = Computer audio (mic input as captured)   engine: e\r\n");
  EXPECT_EQ(recorded_inputs(dir / "crlf.txt"), (Inputs{{"", "Mic"}, {"-2", "Computer audio"}}));
}

// The -2 WAV of a call whose second input is labelled "Computer audio" is a computer-audio
// recording. The first input's WAV is not, and WAVs with no transcript of their own never are.
TEST_F(TranscriptTest, ComputerAudioRecording) {
  Call c(dir.path(), "e", {{0, 48000}, {1, 48000}}, std::nullopt, "all", {}, {{0, "USB Mic"}, {1, "Computer audio"}},
         at(t0));
  c.end();
  EXPECT_FALSE(computer_audio_recording(dir / "call-2025-01-02-030405.wav"));
  EXPECT_TRUE(computer_audio_recording(dir / "call-2025-01-02-030405-2.wav"));
  // Input 0 of a one-input computer-audio call: its own stem ends in -digits, and its own
  // transcript decides.
  support::testing::TempDir d;
  Call solo(d.path(), "e", {{0, 48000}}, std::nullopt, "all", {}, {{0, "Computer audio: Speakers"}}, at(t0 + 1));
  EXPECT_TRUE(computer_audio_recording(d / "call-2025-01-02-030406.wav"));
  EXPECT_FALSE(computer_audio_recording(dir / "nothing-2.wav"));
  EXPECT_FALSE(computer_audio_recording(dir / "nothing.wav"));
}

}  // namespace
}  // namespace vorlang
