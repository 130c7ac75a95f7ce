// Listing a recordings folder of 2,000 calls, each with a transcript of 40 lines and two WAV
// files, as the page asks for it.
#include <benchmark/benchmark.h>

#include <fstream>

#include "support/testing/temp_dir.h"
#include "support/wav.h"
#include "vorlang/recordings/listing.h"

namespace {

namespace fs = std::filesystem;

// Opens the file truncated in binary mode, so the bytes land unchanged; the file is closed when
// `out` goes out of scope.
void write(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary);
  out << bytes;
}

// A mono 16-bit WAV header followed by `data_bytes` zero bytes; with 48000 and 4096 that is 2,048
// silent samples, about 43 ms.
std::string wav(int rate, size_t data_bytes) {
  const auto header = support::wav::mono16_header(static_cast<uint32_t>(rate), data_bytes);
  return std::string(header.begin(), header.end()) + std::string(data_bytes, '\0');
}

void make_folder(const fs::path& out, int calls) {
  for (int c = 0; c < calls; ++c) {
    char stem[64];
    // Minute `c % 60` and second `c / 60 % 60` together fix `c` modulo 3600, so the stems differ
    // for up to 3,600 calls and no call overwrites another. For example, c = 61 gives
    // "call-2025-02-06-130101".
    std::snprintf(stem, sizeof stem, "call-2025-%02d-%02d-%02d%02d%02d", c % 12 + 1, c % 28 + 1, c % 24, c % 60,
                  c / 60 % 60);
    std::string text = std::string("# ") + stem + " \u2014 machine transcript + translation, NOT certified\n";
    text += std::string("# audio: ") + stem + ".wav = USB Mic, " + stem +
            "-2.wav = Computer audio: Speakers (mic input as captured)   engine: Whisper base + OPUS-MT (local)\n";
    text += "# [hh:mm:ss] = position in the speaker's audio; speaker labels are machine guesses\n\n";
    for (int l = 0; l < 40; ++l) {
      text += "[00:00:" + std::to_string(10 + l) + "] Ana (ES): Buenos días, quería preguntar por mi cuenta.\n";
      text += "                 EN: Good morning, I wanted to ask about my account.\n\n";
    }
    text += "\n# ended 2025-01-02 03:04:05, 00:10:00 of audio\n";
    write(out / (std::string(stem) + ".txt"), text);
    write(out / (std::string(stem) + ".wav"), wav(48000, 4096));
    write(out / (std::string(stem) + "-2.wav"), wav(48000, 4096));
  }
}

// The folder is built once per run, before the timed loop, so only the listing is measured.
void BM_ListRecordings(benchmark::State& state) {
  support::testing::TempDir dir;
  make_folder(dir.path(), static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto list = vorlang::list_recordings(dir.path());
    benchmark::DoNotOptimize(list);
  }
  // One item per call, so the rate reads as calls listed per second.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ListRecordings)->Arg(2000)->Unit(benchmark::kMillisecond);

// Same folder as above, but each iteration also converts the list to JSON and dumps it to text.
void BM_ListRecordingsAsJson(benchmark::State& state) {
  support::testing::TempDir dir;
  make_folder(dir.path(), static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto text = support::dump_json(vorlang::to_json(vorlang::list_recordings(dir.path())));
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_ListRecordingsAsJson)->Arg(2000)->Unit(benchmark::kMillisecond);

}  // namespace
