// The engine's page events, built as often as pages connect and switches run: the "settings"
// event (21 languages, levels, cards from the 5 s cache), the "status" event with a full ring
// of delays, and the reply context over a long call's line table.
#include <benchmark/benchmark.h>

#include "vorlang/engine/testing/engine_fakes.h"

namespace {

using vorlang::testing::EngineRig;

void BM_SettingsEvent(benchmark::State& state) {
  EngineRig rig;
  *rig.gpus = {EngineRig::card("0000:01:00.0"), EngineRig::card("0000:02:00.0")};
  auto engine = rig.make();
  const vorlang::Device card = (*rig.gpus)[0];
  engine->attach(rig.ear("Whisper small (RTX 4090)", card), {{"local", rig.local}}, rig.hw(card), "small");
  engine->wait_idle();
  for (auto _ : state) benchmark::DoNotOptimize(engine->events().settings_event());
}
BENCHMARK(BM_SettingsEvent);

void BM_StatusEvent(benchmark::State& state) {
  EngineRig rig;
  auto engine = rig.make();
  for (int i = 0; i < 12; ++i) rig.live->add_lag(0.1 * i);
  for (auto _ : state) benchmark::DoNotOptimize(engine->events().status_event());
}
BENCHMARK(BM_StatusEvent);

void BM_Context(benchmark::State& state) {
  EngineRig rig;
  auto engine = rig.make();
  std::vector<vorlang::LineData> lines(static_cast<size_t>(state.range(0)));
  for (size_t i = 0; i < lines.size(); ++i) {
    lines[i].seq = static_cast<int64_t>(i + 1);
    lines[i].speaker = static_cast<int>(i % 2);
    lines[i].text = "a line of about this length, said by one of the speakers";
  }
  rig.live->set_lines(lines);
  for (auto _ : state) benchmark::DoNotOptimize(engine->events().context());
}
BENCHMARK(BM_Context)->Arg(50)->Arg(1000);

}  // namespace
