// A process recording a call is killed; the next start's repair must keep every second of
// audio that had reached the disk.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "vorlang/recordings/call.h"
#include "vorlang/recordings/listing.h"
#include "vorlang/recordings/repair.h"
#include "vorlang/recordings/tests/test_helpers.h"

namespace vorlang {
namespace {

using namespace vorlang::testing;

// Both inputs are recorded at this rate, and the final listing check turns audio bytes into
// seconds with it.
constexpr int RATE = 16000;
// Samples per input written in each loop step; reported counts are in these blocks.
constexpr size_t BLOCK = 480;

// Gives a value that depends only on the input and the sample's position, so the parent can
// recompute what any sample should be. The `input + 1` factor makes the two inputs' streams
// differ, and the modulo keeps each value within int16_t range.
int16_t sample_at(int input, int64_t index) { return static_cast<int16_t>((index * (input + 1)) % 30011); }

// The child: records two inputs and reports after every block that completed a flush.
[[noreturn]] void record_until_killed(const fs::path& out, int report_fd) {
  // Two inputs at RATE, labelled "Mic" and "Computer audio"; the listing check at the end expects
  // these labels back.
  Call call(out, "engine", {{0, RATE}, {1, RATE}}, std::nullopt, "all", {}, {{0, "Mic"}, {1, "Computer audio"}});
  LineData first;
  first.seq = 1;
  first.t = 0.5;
  first.lang = "es";
  first.text = "hola";
  // One transcript entry goes in before any audio, so the repaired transcript must still contain
  // it, with t = 0.5 shown as [00:00:00].
  call.put(first, std::vector<std::string>{"Ana"});
  std::vector<int16_t> block(BLOCK);
  for (int64_t n = 0;; ++n) {
    for (int input = 0; input < 2; ++input) {
      for (size_t k = 0; k < BLOCK; ++k) block[k] = sample_at(input, n * static_cast<int64_t>(BLOCK) + static_cast<int64_t>(k));
      call.write_audio(block, input);
    }
    // Reports once every 34 blocks per input, sending the running total: n = 33 sends 34, n = 67
    // sends 68.
    if ((n + 1) % 34 == 0) {
      int64_t flushed = n + 1;
      // If the report cannot be written whole, the child exits with code 3. The pipe then closes,
      // the parent's read gets 0 bytes, and its ASSERT fails instead of waiting forever.
      if (::write(report_fd, &flushed, sizeof flushed) != sizeof flushed) ::_exit(3);
    }
    ::usleep(500);
  }
}

class CrashRepairTest : public RecordingsTest {};

TEST_F(CrashRepairTest, EveryFlushedBlockSurvivesAKill) {
  const fs::path out = dir / "Call Recordings";
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child never returns from here: record_until_killed is [[noreturn]] and loops until it is
  // killed.
  if (child == 0) {
    ::close(fds[0]);
    record_until_killed(out, fds[1]);
  }
  ::close(fds[1]);
  // Holds the latest reported total, which is how many blocks per input the child says are
  // flushed.
  int64_t flushed = 0;
  // Waits for 34 * 20 = 680 blocks, that is 680 * 480 = 326400 samples or 20.4 s per input.
  while (flushed < 34 * 20) {
    int64_t report = 0;
    ASSERT_EQ(::read(fds[0], &report, sizeof report), static_cast<ssize_t>(sizeof report));
    flushed = report;
  }
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(fds[0]);
  // Confirms the child died from the signal and not from its own _exit(3).
  ASSERT_TRUE(WIFSIGNALED(status));

  fs::path txt;
  for (auto& e : fs::directory_iterator(out))
    if (e.path().extension() == ".txt") txt = e.path();
  ASSERT_FALSE(txt.empty());
  const std::string stem = txt.stem().string();
  // Before repair the transcript has no closing line, which shows the kill stopped the call from
  // ending normally.
  EXPECT_EQ(read(txt).find("# ended "), std::string::npos);

  repair_calls(out, RepairOptions{0.0, {}});

  EXPECT_NE(read(txt).find("\n# ended unexpectedly"), std::string::npos);
  EXPECT_NE(read(txt).find("[00:00:00] Ana (ES): hola"), std::string::npos);
  size_t shortest = SIZE_MAX;
  for (int input = 0; input < 2; ++input) {
    // The second input's audio is the stem plus "-2.wav".
    std::string bytes = read(out / (stem + (input == 0 ? ".wav" : "-2.wav")));
    ASSERT_GE(bytes.size(), 44u);
    // The RIFF size at offset 4 must be the file size less 8, and the data size at offset 40 the
    // size less the 44-byte header.
    EXPECT_EQ(u32_at(bytes, 4), bytes.size() - 8);
    EXPECT_EQ(u32_at(bytes, 40), bytes.size() - 44);
    const size_t data = bytes.size() - 44;
    // At 680 blocks this is 680 * 480 * 2 = 652800 bytes; repair may keep more but never less.
    EXPECT_GE(data, static_cast<size_t>(flushed) * BLOCK * 2) << "input " << input;
    // The samples are the ones recorded, in order, with nothing lost or doubled.
    for (size_t k = 0; k + 1 < data; k += 2) {
      // Rebuilds each little-endian 16-bit sample from its two bytes.
      auto value = static_cast<int16_t>(static_cast<unsigned char>(bytes[44 + k]) |
                                        static_cast<unsigned char>(bytes[45 + k]) << 8);
      // Sample k/2 must equal sample_at for that position counted from the start. A dropped or
      // doubled block shifts every later position, and the loop stops at the first mismatch.
      if (value != sample_at(input, static_cast<int64_t>(k / 2))) {
        ADD_FAILURE() << "input " << input << " sample " << k / 2;
        break;
      }
    }
    shortest = std::min(shortest, data);
  }
  auto listed = list_recordings(out);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].name, stem);
  // The listed length must cover the shorter input: 652800 bytes / 32000 bytes per second gives at
  // least 20.
  EXPECT_GE(listed[0].seconds, static_cast<long long>(shortest / (2 * RATE)));
  EXPECT_EQ(listed[0].labels, (std::vector<std::string>{"Mic", "Computer audio"}));
}

TEST_F(CrashRepairTest, AHeaderLeftUnfinishedIsCompletedByTheRepair) {
  // The crash came between the samples and the header update: the header still describes
  // one second less than the file holds.
  const std::string stem = "call-2025-01-02-030405";
  // The real file holds 2 * RATE * 2 = 64000 data bytes, i.e. 2 s.
  std::string bytes = wav_bytes(RATE, 2 * RATE * 2);
  // Takes only the 44-byte header of a 1 s file (32000 data bytes) and places it over the real
  // one.
  std::string stale = wav_bytes(RATE, RATE * 2).substr(0, 44);
  bytes.replace(0, 44, stale);
  write(dir / (stem + ".wav"), bytes);
  write(dir / (stem + ".txt"), "# " + stem + " \u2014 machine transcript + translation, NOT certified\n");
  EXPECT_EQ(u32_at(read(dir / (stem + ".wav")), 40), static_cast<uint32_t>(RATE * 2));
  repair_calls(dir.path(), RepairOptions{0.0, {}});
  std::string after = read(dir / (stem + ".wav"));
  // After repair both sizes describe all 64000 data bytes: RIFF 36 + 64000, data 64000.
  EXPECT_EQ(u32_at(after, 4), static_cast<uint32_t>(36 + 4 * RATE));
  EXPECT_EQ(u32_at(after, 40), static_cast<uint32_t>(4 * RATE));
}

}  // namespace
}  // namespace vorlang
