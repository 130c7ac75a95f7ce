// Speed of the neural voice at the real model's size (random weights cost what real ones do): a
// ten-word Ukrainian sentence, normalised and synthesised, with 2 and 4 threads inside an
// operator. "x_realtime" is seconds of speech made per second of wall-clock time.
#include <benchmark/benchmark.h>

#include <stdexcept>

#include "sonatel/normaliser.h"
#include "sonatel/voice.h"
#include "support/files.h"
#include "support/json.h"
#include "support/process.h"
#include "support/utf8.h"

namespace {

namespace fs = std::filesystem;

const std::string SENTENCE = "Доброго ранку, сьогодні ми обговоримо новий план роботи нашої команди.";

// A folder laid out like the program's: models/voices/uk with the catalogue's file names.
const fs::path& voice_home() {
  static const fs::path home = [] {
    const fs::path home = VOICE_MODEL_CACHE;
    const fs::path folder = home / "models/voices/uk";
    const fs::path model = folder / "uk_UA-ukrainian_tts-medium.onnx";
    if (!fs::exists(model)) {
      fs::create_directories(folder);
      auto made = support::run_process({"/usr/bin/python3", VOICE_MODEL_SCRIPT, home.string(), "--size", "real"},
                                       {.timeout = std::chrono::seconds(300)});
      if (made.exit_code != 0) throw std::runtime_error("make_voices.py failed: " + made.err);
      fs::rename(home / "voice.onnx", model);
    }
    support::Json ids = support::Json::object();
    ids["_"] = {0};
    ids["^"] = {1};
    ids["$"] = {2};
    int next = 3;
    for (char32_t c : std::u32string(U" .,!?'абвгґдеєжзиіїйклмнопрстуфхцчшщьюя")) {
      ids[support::utf8::encode(std::u32string(1, c))] = {next++};
    }
    support::Json config{{"audio", {{"sample_rate", 22050}}}, {"phoneme_id_map", ids}, {"num_speakers", 1}};
    support::write_file_atomic(folder / "uk_UA-ukrainian_tts-medium.onnx.json", support::dump_json(config));
    support::write_file_atomic(folder / "MODEL_CARD", "random weights");
    return home;
  }();
  return home;
}

void BM_SpeakTenWords(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  sonatel::Catalogue catalogue(sonatel::paths_for(voice_home(), ""));
  sonatel::CharVoice voice(catalogue, "uk", std::nullopt, [threads](const fs::path& model, int) {
    return sonatel::load_onnx_voice(model, threads);
  });
  double seconds = 0;
  for (auto _ : state) {
    platforms::Spoken spoken = voice.generate(SENTENCE);
    seconds = static_cast<double>(spoken.samples.size()) / spoken.sample_rate;
  }
  state.counters["speech_s"] = seconds;
  state.counters["x_realtime"] =
      benchmark::Counter(seconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SpeakTenWords)->ArgName("threads")->Arg(2)->Arg(4)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_NormaliseTenWords(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(sonatel::uk_text(SENTENCE + " О 10:30, 5 травня, за $12,50."));
}
BENCHMARK(BM_NormaliseTenWords)->Unit(benchmark::kMicrosecond);

}  // namespace
