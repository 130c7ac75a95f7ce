// How long a call takes to start: from the page's Start call (the same request POST /call makes)
// to the "call" event that says the call runs, over 20 starts, through the real engine, its live
// pipeline and a test microphone that keeps talking, with two speakers and the speaker model in
// place, as a user's setup has them.
//
//   BM_StartCallToCallEvent: p50_s and max_s over the starts; each call is ended before the next.
//
// The speaker model is the small generated one of the ONNX tests, or the file that
// VORLANG_SPEAKER_MODEL names (inference/onnx/testing/make_models.py OUT --size real makes one of
// real size as OUT/speaker.onnx). For the figure on a busy machine, run it beside three busy
// loops per core, e.g. `for i in $(seq $((3 * $(nproc)))); do sh -c 'while :; do :; done' & done`.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/testing/eventually.h"
#include "support/testing/fake_env.h"
#include "support/testing/temp_dir.h"
#include "support/testing/wav_builder.h"
#include "support/thread.h"
#include "vorlang/app/engine_pages.h"
#include "vorlang/engine/engine_link.h"
#include "vorlang/engine/testing/engine_fakes.h"
#include "vorlang/recognition/voice_embedder.h"

namespace {

using namespace vorlang;
namespace fs = std::filesystem;

fs::path speaker_model() {
  const char* named = std::getenv("VORLANG_SPEAKER_MODEL");
  return named && *named ? fs::path(named) : fs::path(VORLANG_ONNX_TEST_MODELS) / "speaker_wespeaker.onnx";
}

// Ten seconds of a tone with pauses at 16 kHz, which the test microphone plays over and over.
void write_talk(const fs::path& file) {
  std::vector<int16_t> samples;
  for (int i = 0; i < 16000 * 10; ++i) {
    const bool voiced = std::fmod(i / 16000.0, 1.0) < 0.6;
    samples.push_back(voiced ? static_cast<int16_t>(6000 * std::sin(2 * M_PI * 200 * i / 16000.0)) : 0);
  }
  support::testing::write_wav(file, samples, 16000);
}

// The next "call" event whose "active" is `active`, within a limit only a hang reaches.
void wait_for_call(BusClient& page, bool active) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (std::chrono::steady_clock::now() < until) {
    const auto event = page.get(std::chrono::seconds(1));
    if (event && (**event)["type"] == "call" && (**event)["active"] == active) return;
  }
  throw std::runtime_error("no call event came");
}

double percentile(std::vector<double> values, double share) {
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(share * static_cast<double>(values.size() - 1))];
}

void BM_StartCallToCallEvent(benchmark::State& state) {
  support::testing::TempDir dir;
  write_talk(dir / "talk.wav");
  support::testing::ScopedEnv loop("RIRAZOZADEZ_FAKE_LOOP", "1");

  testing::EngineRig rig;
  rig.services.clock = support::system_clock();
  const fs::path model = speaker_model();
  rig.services.make_speakers = [model](const support::Json& list) {
    auto configs = recognition::speaker_configs(list);
    auto embedder = recognition::open_voice_embedder(model, configs.size());
    return std::make_shared<Speakers>(std::move(configs), std::move(embedder));
  };
  Listener engine(rig.bus, std::make_shared<Glossary>(), dir / "calls",
                  support::Json::parse(R"({"speakers":[{"name":"Ana"},{"name":"Bob"}],"languages":["en","es"]})"),
                  rig.services);
  engine.attach(rig.ear("Test ear"), {{"local", rig.local}}, rig.hw(CPU), "base");
  engine.wait_idle();

  live::LinkOptions link;
  link.fakes = {dir / "talk.wav"};
  auto pipeline = live::link_pipeline(engine, link);
  std::thread main_loop = support::start_thread("main-loop", [&] { pipeline->run(); });
  EnginePages pages(engine, *pipeline, nullptr);
  const bool opened = support::testing::eventually(
      [&] {
        const auto inputs = pipeline->inputs().current();
        return !inputs.empty() && inputs.front()->opened.load();
      },
      std::chrono::seconds(120));
  if (!opened) state.SkipWithError("the test microphone did not open");
  auto page = rig.bus->subscribe("bench", false);

  std::vector<double> starts;
  for (auto _ : state) {
    if (!opened) break;
    const auto asked = std::chrono::steady_clock::now();
    if (const std::string why = pages.request_call_start(); !why.empty()) {
      state.SkipWithError(why.c_str());
      break;
    }
    wait_for_call(*page, true);
    starts.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count());
    state.PauseTiming();
    pages.end_call();
    wait_for_call(*page, false);
    state.ResumeTiming();
  }
  if (!starts.empty()) {
    state.counters["p50_s"] = percentile(starts, 0.5);
    state.counters["max_s"] = *std::max_element(starts.begin(), starts.end());
  }
  pipeline->control().request_stop();
  main_loop.join();
  pipeline->shutdown();
}
BENCHMARK(BM_StartCallToCallEvent)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

}  // namespace
