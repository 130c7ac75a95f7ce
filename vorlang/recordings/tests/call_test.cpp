#include <signal.h>
#include <sys/resource.h>

#include <atomic>
#include <set>
#include <thread>

#include "support/thread.h"
#include "vorlang/recordings/call.h"
#include "vorlang/recordings/tests/test_helpers.h"

namespace vorlang {
namespace {

using namespace vorlang::testing;

Block block(size_t samples, int16_t first = 0) {
  Block b(samples);
  for (size_t k = 0; k < samples; ++k) b[k] = static_cast<int16_t>(first + static_cast<int16_t>(k));
  return b;
}

class CallTest : public RecordingsTest {
 protected:
  CallOptions at(double when) {
    CallOptions o;
    o.clock = std::make_shared<support::testing::ManualClock>(when);
    return o;
  }
  double t0 = 0;
  void SetUp() override {
    RecordingsTest::SetUp();
    t0 = local_epoch(2025, 1, 2, 3, 4, 5);
  }
  fs::path out() const { return dir / "Call Recordings"; }
};

TEST_F(CallTest, FileNamesAndAudioNotes) {
  struct Case {
    std::map<int, int> rates;
    std::map<int, std::string> devices;
    std::vector<std::string> wavs;
    std::string note;
  };
  const std::string S = "call-2025-01-02-030405";
  std::vector<Case> cases = {
      {{{0, 48000}, {1, 48000}, {2, 16000}},
       {{0, "Mic A"}, {1, "Mic B"}, {2, "Computer audio: Speakers"}},
       {S + ".wav", S + "-2.wav", S + "-3.wav"},
       S + ".wav = Mic A, " + S + "-2.wav = Mic B, " + S + "-3.wav = Computer audio: Speakers (mic input as captured)"},
      {{{0, 48000}}, {{0, "USB Mic"}}, {S + ".wav"}, S + ".wav (mic input as captured)"},
      {{{0, 48000}},
       {{0, "Computer audio: Speakers"}},
       {S + ".wav"},
       S + ".wav = Computer audio: Speakers (mic input as captured)"},
      {{{0, 48000}, {1, 48000}}, {{0, "USB Mic"}, {1, ""}}, {S + ".wav", S + "-2.wav"},
       S + ".wav = USB Mic, " + S + "-2.wav (mic input as captured)"},
  };
  for (auto& c : cases) {
    support::testing::TempDir folder;
    Call call(folder.path(), "Whisper base + OPUS-MT (local)", c.rates, std::nullopt, "all", {}, c.devices, at(t0));
    EXPECT_EQ(call.name(), S);
    EXPECT_EQ(call.audio_note(), c.note);
    EXPECT_EQ(call.txt_path(), folder.path() / (S + ".txt"));
    std::set<std::string> files;
    for (auto& e : fs::directory_iterator(folder.path())) files.insert(e.path().filename().string());
    std::set<std::string> expected(c.wavs.begin(), c.wavs.end());
    expected.insert(S + ".txt");
    EXPECT_EQ(files, expected);
    for (auto& w : c.wavs) EXPECT_EQ(fs::file_size(folder.path() / w), 0u) << w;
  }
}

// A call's recordings and transcript are for this user alone: the folder made for them, its
// parents and every file in it are private; a folder that was there is left as it was.
TEST_F(CallTest, RecordingsAndTranscriptAreForTheUserAlone) {
  const auto mode = [](const fs::path& p) { return static_cast<unsigned>(fs::status(p).permissions() & fs::perms::all); };
  fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  const fs::path folder = dir / "Documents" / "Call Recordings";
  Call call(folder, "Whisper base + OPUS-MT (local)", {{0, 48000}}, std::nullopt, "all", {}, {{0, "Mic"}}, at(t0));
  const Block audio = block(4800);
  call.write_audio(audio, 0);
  call.end();
  EXPECT_EQ(mode(dir.path()), 0750u);
  EXPECT_EQ(mode(dir / "Documents"), 0700u);
  EXPECT_EQ(mode(folder), 0700u);
  std::size_t files = 0;
  for (const auto& entry : fs::directory_iterator(folder)) {
    EXPECT_EQ(mode(entry.path()), 0600u) << entry.path();
    ++files;
  }
  EXPECT_EQ(files, 2u);  // the recording and the transcript
}

TEST_F(CallTest, WavHeaderAfterEachFlushAndAtEnd) {
  std::vector<Block> prefix;
  for (int k = 0; k < 33; ++k) prefix.push_back(block(1440, static_cast<int16_t>(k)));
  Call call(out(), "engine", {{0, 48000}, {1, 48000}}, std::nullopt, "all", {{0, prefix}}, {}, at(t0));
  const fs::path wav0 = out() / (call.name() + ".wav"), wav1 = out() / (call.name() + "-2.wav");
  EXPECT_EQ(fs::file_size(wav0), 0u) << "33 blocks stay buffered";
  EXPECT_EQ(call.samples(0), 33 * 1440);

  call.write_audio(block(1440, 33), 0);
  std::string bytes = read(wav0);
  const uint32_t data = 34 * 2880;
  ASSERT_EQ(bytes.size(), 44u + data);
  EXPECT_EQ(bytes.substr(0, 4), "RIFF");
  EXPECT_EQ(u32_at(bytes, 4), 36 + data);
  EXPECT_EQ(bytes.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(u32_at(bytes, 16), 16u);
  EXPECT_EQ(bytes.substr(20, 4), std::string("\x01\x00\x01\x00", 4));
  EXPECT_EQ(u32_at(bytes, 24), 48000u);
  EXPECT_EQ(u32_at(bytes, 28), 96000u);
  EXPECT_EQ(bytes.substr(32, 4), std::string("\x02\x00\x10\x00", 4));
  EXPECT_EQ(bytes.substr(36, 4), "data");
  EXPECT_EQ(u32_at(bytes, 40), data);
  // Samples little-endian, in the order received: block k starts with the value k.
  EXPECT_EQ(bytes[44], 0);
  EXPECT_EQ(static_cast<unsigned char>(bytes[44 + 2880 * 5]), 5);

  // A later flush appends and rewrites both sizes.
  for (int k = 0; k < 34; ++k) call.write_audio(block(1440), 0);
  bytes = read(wav0);
  EXPECT_EQ(bytes.size(), 44u + 2 * data);
  EXPECT_EQ(u32_at(bytes, 4), 36 + 2 * data);
  EXPECT_EQ(u32_at(bytes, 40), 2 * data);

  // The last part goes out at the end; an input that heard nothing is a bare header.
  for (int k = 0; k < 5; ++k) call.write_audio(block(1440), 0);
  call.end();
  bytes = read(wav0);
  EXPECT_EQ(bytes.size(), 44u + 2 * data + 5 * 2880);
  EXPECT_EQ(u32_at(bytes, 40), 2 * data + 5 * 2880);
  std::string empty = read(wav1);
  ASSERT_EQ(empty.size(), 44u);
  EXPECT_EQ(u32_at(empty, 4), 36u);
  EXPECT_EQ(u32_at(empty, 40), 0u);
  EXPECT_NE(read(call.txt_path()).find("\n# ended "), std::string::npos);

  // After the end blocks are only counted.
  call.write_audio(block(1440), 0);
  EXPECT_EQ(fs::file_size(wav0), 44u + 2 * data + 5 * 2880);
  EXPECT_EQ(call.samples(0), (33 + 1 + 34 + 5 + 1) * 1440);
  EXPECT_DOUBLE_EQ(call.seconds(0), (33 + 1 + 34 + 5 + 1) * 0.03);
}

TEST_F(CallTest, KeepTranscriptNoneAndReplay) {
  {
    Call call(out(), "e", {{0, 16000}}, std::nullopt, "transcript", {}, {}, at(t0));
    EXPECT_EQ(call.audio_note(), "not saved (Settings: transcript only)");
    for (int k = 0; k < 100; ++k) call.write_audio(block(480), 0);
    EXPECT_EQ(call.samples(0), 48000);
    EXPECT_DOUBLE_EQ(call.seconds(0), 3.0);
    EXPECT_FALSE(fs::exists(out() / (call.name() + ".wav")));
    call.end();
    EXPECT_NE(read(call.txt_path()).find("00:00:03 of audio"), std::string::npos);
  }
  {
    fs::path folder = dir / "none";
    Call call(folder, "e", {{0, 48000}}, std::nullopt, "none", {}, {}, at(t0));
    call.write_audio(block(1440), 0);
    call.put(LineData{.seq = 1, .lang = "en", .text = "hi"});
    call.end();
    EXPECT_EQ(call.samples(0), 1440);
    EXPECT_FALSE(fs::exists(folder));
  }
  {
    double at_10 = local_epoch(2025, 3, 4, 10, 11, 12);
    fs::path folder = dir / "replays";
    Call call(folder, "e", {{0, 48000}}, std::string("/somewhere/call-2025-01-02-030405.wav"), "all", {}, {}, at(at_10));
    EXPECT_EQ(call.keep(), "transcript");
    EXPECT_EQ(call.name(), "call-2025-01-02-030405 redo 101112");
    EXPECT_EQ(call.audio_note(), "call-2025-01-02-030405.wav (replayed)");
    for (int k = 0; k < 40; ++k) call.write_audio(block(1440), 0);
    std::vector<std::string> files;
    for (auto& e : fs::directory_iterator(folder)) files.push_back(e.path().filename().string());
    EXPECT_EQ(files, std::vector<std::string>{"call-2025-01-02-030405 redo 101112.txt"});
  }
}

TEST_F(CallTest, UnknownInputIsIgnored) {
  Call call(out(), "e", {{0, 48000}}, std::nullopt, "all", {}, {}, at(t0));
  call.write_audio(block(1440), 3);
  EXPECT_EQ(call.samples(3), 0);
  EXPECT_EQ(call.seconds(3), 0.0);
}

// An input's audio file that fails on request, recording what reached it.
struct FlakyAudio : AudioFile {
  std::shared_ptr<std::atomic<bool>> failing = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::vector<size_t>> appends = std::make_shared<std::vector<size_t>>();
  std::shared_ptr<std::atomic<int>> closes = std::make_shared<std::atomic<int>>(0);
  void append(const int16_t*, size_t count) override {
    if (*failing) throw std::system_error(std::make_error_code(std::errc::no_space_on_device), "cannot write");
    appends->push_back(count);
  }
  void close() override {
    ++*closes;
    if (*failing) throw std::system_error(std::make_error_code(std::errc::no_space_on_device), "cannot close");
  }
};

TEST_F(CallTest, FailedWritesKeepTheirBlocksAndEndStillFinishes) {
  FlakyAudio probe0, probe1;
  auto options = at(t0);
  options.open_wav = [&](const fs::path& p, int) -> std::unique_ptr<AudioFile> {
    std::ofstream(p.string());
    auto file = std::make_unique<FlakyAudio>(p.filename().string().ends_with("-2.wav") ? probe1 : probe0);
    return file;
  };
  Call call(out(), "e", {{0, 16000}, {1, 16000}}, std::nullopt, "all", {}, {}, options);
  *probe0.failing = true;
  for (int k = 0; k < 33; ++k) call.write_audio(block(480), 0);
  EXPECT_THROW(call.write_audio(block(480), 0), std::system_error);
  // The next attempt waits for another second of blocks.
  *probe0.failing = false;
  for (int k = 0; k < 33; ++k) call.write_audio(block(480), 0);
  EXPECT_TRUE(probe0.appends->empty());
  call.write_audio(block(480), 0);
  EXPECT_EQ(*probe0.appends, (std::vector<size_t>{34u * 480, 34u * 480})) << "every kept block written once, a second at a time";

  // A failing file at the end: the other input is still written, every file is closed,
  // and the trailer is there.
  for (int k = 0; k < 3; ++k) call.write_audio(block(480), 0);
  for (int k = 0; k < 3; ++k) call.write_audio(block(480), 1);
  *probe0.failing = true;
  EXPECT_NO_THROW(call.end());
  EXPECT_EQ(*probe0.closes, 1);
  EXPECT_EQ(*probe1.closes, 1);
  ASSERT_EQ(probe1.appends->size(), 1u);
  EXPECT_EQ(probe1.appends->at(0), 3u * 480);
  EXPECT_NE(read(call.txt_path()).find("\n# ended "), std::string::npos);
  EXPECT_NE(log_text().find("WARNING audio not written: "), std::string::npos);
}

TEST_F(CallTest, UnwrittenAudioIsCapped) {
  FlakyAudio probe;
  *probe.failing = true;
  auto options = at(t0);
  options.open_wav = [&](const fs::path&, int) -> std::unique_ptr<AudioFile> { return std::make_unique<FlakyAudio>(probe); };
  Call call(out(), "e", {{0, 16000}}, std::nullopt, "all", {}, {}, options);
  for (int k = 0; k < 2500; ++k) {
    try {
      call.write_audio(block(480), 0);
    } catch (const std::system_error&) {
    }
  }
  *probe.failing = false;
  call.end();
  size_t written = 0;
  for (size_t count : *probe.appends) written += count;
  EXPECT_EQ(written, 60u * 16000) << "at most a minute waits for the disk";
  EXPECT_EQ(probe.appends->size(), 59u) << "a second at a time";
}

// The recording's sizes as its header states them, and the file's own size.
struct WavSizes {
  uint64_t file = 0;
  uint32_t riff = 0;
  uint32_t data = 0;
};

WavSizes wav_sizes(const fs::path& path) {
  const std::string bytes = support::read_file(path).value_or("");
  WavSizes sizes;
  sizes.file = bytes.size();
  if (bytes.size() >= 44) {
    sizes.riff = u32_at(bytes, 4);
    sizes.data = u32_at(bytes, 40);
  }
  return sizes;
}

// A disk that fills up while a call records, then gives back less room than the audio waiting
// for it: what fits is written in whole blocks at the next attempt, the rest when more room
// comes, and the file is a complete WAV of what it holds after every block.
TEST_F(CallTest, AFullDiskThatGivesBackSomeRoomKeepsRecordingWhatFits) {
  constexpr size_t BLOCK = 1440;                 // 30 ms at 48 kHz
  constexpr uint64_t BLOCK_BYTES = BLOCK * 2;
  Call call(out(), "e", {{0, 48000}}, std::nullopt, "all", {}, {}, at(t0));
  const fs::path wav = out() / (call.name() + ".wav");
  int sent = 0;
  int failures = 0;
  // Block k holds the sample value k throughout, so the file shows which blocks it kept.
  auto send = [&](int count) {
    for (int k = 0; k < count; ++k, ++sent) {
      try {
        call.write_audio(Block(BLOCK, static_cast<int16_t>(sent)), 0);
      } catch (const std::system_error&) {
        ++failures;
      }
      const WavSizes sizes = wav_sizes(wav);
      if (sizes.file == 0) continue;  // nothing written yet
      ASSERT_EQ(sizes.file, 44 + uint64_t{sizes.data}) << "block " << sent;
      ASSERT_EQ(sizes.riff, 36 + sizes.data);
      ASSERT_EQ(sizes.data % BLOCK_BYTES, 0u) << "whole blocks only";
    }
  };
  auto blocks_in_file = [&] { return wav_sizes(wav).data / BLOCK_BYTES; };

  // Files of this process may not grow past the limit: writes stop there, as on a full disk.
  ::signal(SIGXFSZ, SIG_IGN);
  rlimit before{};
  ::getrlimit(RLIMIT_FSIZE, &before);
  auto limit_file_size = [&](rlim_t bytes) {
    rlimit small = before;
    small.rlim_cur = std::min(bytes, before.rlim_cur);
    ::setrlimit(RLIMIT_FSIZE, &small);
  };
  rlim_t room = 44 + 34 * BLOCK_BYTES;  // the first second, and no more
  limit_file_size(room);
  send(34);
  EXPECT_EQ(blocks_in_file(), 34u);
  send(340);  // ten seconds (979200 bytes) that find no room
  EXPECT_EQ(failures, 10);
  EXPECT_EQ(blocks_in_file(), 34u);

  room += 180000;  // room for 62 of the 374 blocks waiting at the next attempt
  limit_file_size(room);
  send(34);
  EXPECT_EQ(failures, 11) << "the disk is still full";
  EXPECT_EQ(blocks_in_file(), 34u + 62u);
  send(33);  // attempts come a second apart
  EXPECT_EQ(blocks_in_file(), 34u + 62u);

  ::setrlimit(RLIMIT_FSIZE, &before);
  send(1);
  EXPECT_EQ(failures, 11);
  EXPECT_EQ(blocks_in_file(), static_cast<uint64_t>(sent)) << "the rest follows once there is room";
  call.end();

  const std::string bytes = read(wav);
  ASSERT_EQ(bytes.size(), 44 + static_cast<size_t>(sent) * BLOCK_BYTES);
  for (int k = 0; k < sent; ++k) {
    const size_t at = 44 + static_cast<size_t>(k) * BLOCK_BYTES;
    ASSERT_EQ(static_cast<int16_t>(static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1]) << 8), k)
        << "every block once, in order";
  }
}

// A disk with no room for a whole transcript; the few bytes of an append may still fit.
struct FullDiskFiles : FileOps {
  bool appends_fit = true;
  void replace(const fs::path&, std::string_view, const fs::path&) override {
    throw std::system_error(std::make_error_code(std::errc::no_space_on_device), "cannot write");
  }
  void append(const fs::path& path, std::string_view text) override {
    if (!appends_fit) throw std::system_error(std::make_error_code(std::errc::no_space_on_device), "cannot append");
    FileOps::append(path, text);
  }
};

TEST_F(CallTest, AFullDiskStillEndsTheTranscriptWhenTheTrailerFits) {
  for (const bool appends_fit : {true, false}) {
    SCOPED_TRACE(appends_fit ? "the trailer fits" : "not even the trailer fits");
    auto files = std::make_shared<FullDiskFiles>();
    files->appends_fit = appends_fit;
    auto options = at(t0);
    options.files = files;
    Call call(dir / (appends_fit ? "a" : "b"), "e", {{0, 16000}}, std::nullopt, "transcript", {}, {}, options);
    // The header went out before the disk filled up.
    files->FileOps::replace(call.txt_path(), "# header\n\n", fs::path(call.txt_path()).replace_extension(".tmp"));
    call.put(Line(1, 1.0, 2.0, 0, "en", "Lost.").snapshot());
    call.end();
    const std::string text = read(call.txt_path());
    if (appends_fit) {
      EXPECT_EQ(text.rfind("# header\n\n\n# ended ", 0), 0u) << text;
      EXPECT_TRUE(text.ends_with(" of audio\n")) << text;
    } else {
      EXPECT_EQ(text, "# header\n\n");
      EXPECT_NE(log_text().find("WARNING transcript not ended: "), std::string::npos);
    }
    EXPECT_FALSE(fs::exists(fs::path(call.txt_path()).replace_extension(".tmp")));
  }
}

TEST_F(CallTest, AHalfWrittenTranscriptGivesItsRoomBack) {
  const fs::path txt = dir / "t.txt", tmp = dir / "t.tmp";
  write(txt, "old");
  {
    // Files of this process may not grow past 4 KiB: the write stops half-way, as on a full disk.
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit before{};
    ::getrlimit(RLIMIT_FSIZE, &before);
    rlimit small = before;
    small.rlim_cur = 4096;
    ::setrlimit(RLIMIT_FSIZE, &small);
    EXPECT_THROW(default_file_ops()->replace(txt, std::string(10000, 'x'), tmp), std::system_error);
    ::setrlimit(RLIMIT_FSIZE, &before);
  }
  EXPECT_FALSE(fs::exists(tmp)) << "the room is given back";
  EXPECT_EQ(read(txt), "old");

  // A whole temporary file that could not be moved stays for a look.
  struct RefusedMove : FileOps {
    void rename(const fs::path&, const fs::path&) override {
      throw std::system_error(std::make_error_code(std::errc::permission_denied), "cannot move");
    }
  };
  RefusedMove refusing;
  EXPECT_THROW(refusing.replace(txt, "new", tmp), std::system_error);
  EXPECT_EQ(read(tmp), "new");
  EXPECT_EQ(read(txt), "old");
}

TEST_F(CallTest, ACallInTheSameSecondNeverTouchesTheEarlierFiles) {
  Call first(out(), "e", {{0, 48000}}, std::nullopt, "all", {}, {}, at(t0));
  for (int k = 0; k < 34; ++k) first.write_audio(block(1440), 0);
  first.end();
  const std::string first_wav = read(out() / (first.name() + ".wav"));
  const std::string first_txt = read(first.txt_path());

  Call second(out(), "e", {{0, 48000}}, std::nullopt, "all", {}, {}, at(t0));
  EXPECT_EQ(second.name(), "call-2025-01-02-030406");
  EXPECT_EQ(read(out() / (first.name() + ".wav")), first_wav);
  EXPECT_EQ(read(first.txt_path()), first_txt);

  // A stray later-input file or a left-over temporary file also takes a stamp.
  write(out() / "call-2025-01-02-030407-5.wav", "x");
  write(out() / "call-2025-01-02-030408.tmp", "x");
  Call third(out(), "e", {{0, 48000}}, std::nullopt, "transcript", {}, {}, at(t0));
  EXPECT_EQ(third.name(), "call-2025-01-02-030409");

  // The same file replayed at the same time of day.
  double at_10 = local_epoch(2025, 3, 4, 10, 11, 12);
  Call replay1(out(), "e", {{0, 48000}}, std::string("X.wav"), "all", {}, {}, at(at_10));
  replay1.end();
  const std::string replay_txt = read(replay1.txt_path());
  Call replay2(out(), "e", {{0, 48000}}, std::string("X.wav"), "all", {}, {}, at(at_10 + 86400));
  EXPECT_EQ(replay2.name(), "X redo 101113");
  EXPECT_EQ(read(replay1.txt_path()), replay_txt);
}

TEST_F(CallTest, TheRepeatedHourOfAutumnGetsItsOwnStamp) {
  // 2025-10-26: clocks go back from 03:00 CEST to 02:00 CET, so 02:30 happens twice.
  const double summer = 1761438600;  // 00:30 UTC = 02:30 CEST
  const double winter = summer + 3600;  // 01:30 UTC = 02:30 CET
  Call first(out(), "e", {{0, 48000}}, std::nullopt, "transcript", {}, {}, at(summer));
  Call second(out(), "e", {{0, 48000}}, std::nullopt, "transcript", {}, {}, at(winter));
  EXPECT_EQ(first.name(), "call-2025-10-26-023000");
  EXPECT_EQ(second.name(), "call-2025-10-26-023001");
}

TEST_F(CallTest, InputsEndAndTranscriptFromSeveralThreads) {
  Call call(out(), "e", {{0, 16000}, {1, 16000}}, std::nullopt, "all", {}, {}, at(t0));
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int input = 0; input < 2; ++input) {
    threads.push_back(support::start_thread("mic-" + std::to_string(input), [&, input] {
      while (!stop) call.write_audio(block(480), input);
    }));
  }
  std::thread worker = support::start_thread("worker", [&] {
    for (int seq = 1; seq <= 30; ++seq)
      call.put(LineData{.seq = seq, .t = seq * 1.0, .lang = "es", .text = "hola " + std::to_string(seq)},
               std::vector<std::string>{"Ana"});
  });
  worker.join();  // every line is in before the end, while the inputs still write
  call.end();
  stop = true;
  for (auto& t : threads) t.join();
  for (const char* suffix : {".wav", "-2.wav"}) {
    std::string bytes = read(out() / (call.name() + suffix));
    ASSERT_GE(bytes.size(), 44u);
    EXPECT_EQ(u32_at(bytes, 40), bytes.size() - 44) << suffix;
    EXPECT_EQ(u32_at(bytes, 4), bytes.size() - 8) << suffix;
    EXPECT_EQ((bytes.size() - 44) % 960, 0u) << "whole blocks only";
  }
  std::string text = read(call.txt_path());
  EXPECT_NE(text.find("hola 30"), std::string::npos);
  EXPECT_NE(text.find("# ended "), std::string::npos);
}

}  // namespace
}  // namespace vorlang
