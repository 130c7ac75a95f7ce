// The folder check every start of the program makes, on a data folder laid out as a user's: the
// pairs, the speaker model, Parakeet and a voice in models/, a Whisper model in hf/, and the
// recordings folder the program writes to (`--out DATA/rec`), empty or holding 100,000
// recordings (one transcript per call, one WAV per input when all is kept).
#include <benchmark/benchmark.h>

#include <fstream>
#include <map>
#include <string>

#include "platforms/platform.h"
#include "support/files.h"
#include "support/testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;

void write(const fs::path& path, const std::string& bytes = "") {
  std::ofstream(path, std::ios::binary) << bytes;
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
}

// The data folder as the programs leave it after fetchery, a voice and a Whisper download.
void make_models(const fs::path& data) {
  for (const char* pair : {"es-en", "en-es"}) {
    support::create_private_folders(data / "models" / pair);
    for (const char* file : {"model.bin", "source.spm", "target.spm", "shared_vocabulary.json"})
      write(data / "models" / pair / file, "weights");
  }
  write(data / "models" / "speaker.onnx", "weights");
  support::create_private_folders(data / "models" / "parakeet");
  for (const char* file : {"encoder.int8.onnx", "decoder.int8.onnx", "joiner.int8.onnx", "tokens.txt"})
    write(data / "models" / "parakeet" / file, "weights");
  support::create_private_folders(data / "models" / "voices" / "uk");
  for (const char* file : {"uk_UA-ukrainian_tts-medium.onnx", "uk_UA-ukrainian_tts-medium.onnx.json", "MODEL_CARD"})
    write(data / "models" / "voices" / "uk" / file, "weights");
  const fs::path repo = data / "hf" / "models--ggerganov--whisper.cpp";
  support::create_private_folders(repo / "blobs");
  support::create_private_folders(repo / "refs");
  support::create_private_folders(repo / "snapshots" / "r1");
  write(repo / "blobs" / "b1", "weights");
  write(repo / "refs" / "main", "r1");
  fs::create_symlink("../../blobs/b1", repo / "snapshots" / "r1" / "ggml-base.bin");
}

// One data folder per size, made once for the whole run.
const fs::path& data_folder(std::size_t recordings) {
  static support::testing::TempDir root;
  const fs::path data = root / ("data-" + std::to_string(recordings));
  static std::map<std::size_t, fs::path> made;
  if (!made.count(recordings)) {
    make_models(data);
    support::create_private_folders(data / "rec");
    for (std::size_t i = 0; i < recordings; ++i)
      write(data / "rec" / ("call-" + std::to_string(i) + (i % 2 ? ".wav" : ".txt")));
    made.emplace(recordings, data);
  }
  return made.at(recordings);
}

void BM_StartFolderCheck(benchmark::State& state) {
  const fs::path& data = data_folder(static_cast<std::size_t>(state.range(0)));
  std::string refusal;
  for (auto _ : state) {
    refusal = platforms::shared_data_dir_refusal(data, platforms::DataFolderFrom::variable, platforms::PROGRAM_KEEPS,
                                                 {data / "hf"}, {data / "rec"});
    benchmark::DoNotOptimize(refusal);
  }
  state.counters["refused"] = refusal.empty() ? 0 : 1;
}
BENCHMARK(BM_StartFolderCheck)->Arg(0)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
