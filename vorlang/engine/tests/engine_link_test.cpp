// The pipeline joined to a real engine object: a replay reaches the engine's bus, the engine's
// call event sees the replay's call, and the engine's status its backlog and delays; a model
// switch lands in the middle of a call.
#include "vorlang/engine/engine_link.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <deque>
#include <map>
#include <random>

#include "support/sync.h"
#include "support/testing/temp_dir.h"
#include "support/thread.h"
#include "support/testing/wav_builder.h"
#include "vorlang/engine/testing/engine_fakes.h"
#include "vorlang/live/testing/fake_host.h"

namespace vorlang::live {
namespace {

// Two one-second tones with pauses around them, at 16 kHz.
std::vector<int16_t> two_tones() {
  std::vector<int16_t> s(RATE, 0);
  for (int burst = 0; burst < 2; ++burst) {
    for (int i = 0; i < RATE; ++i) s.push_back(static_cast<int16_t>(5000 * std::sin(i * 2 * M_PI * 440 / RATE)));
    s.insert(s.end(), RATE, 0);
  }
  return s;
}

TEST(EngineLink, AReplayRunsThroughTheEngine) {
  support::testing::TempDir dir;
  const auto wav = dir / "tones.wav";
  support::testing::write_bytes(wav, support::testing::wav_bytes({}, support::testing::pcm16(two_tones())));

  vorlang::testing::EngineRig rig;
  rig.services.clock = support::system_clock();
  Listener engine(rig.bus, std::make_shared<Glossary>(), dir / "calls",
                  support::Json::parse(R"({"speakers":[{"name":"Ana"},{"name":"Bob"}],"languages":["en","es"]})"),
                  rig.services);
  auto ear = std::make_shared<testing::ScriptedEar>();
  ear->answers = {{"en", "First tone."}, {"en", "Second tone."}};
  engine.attach(ear, {{"local", rig.local}}, rig.hw(CPU), "base");
  engine.wait_idle();
  ASSERT_EQ(engine.state().phase(), "ready");
  rig.recorder.drain();

  auto pipeline = link_pipeline(engine);
  pipeline->run(wav);

  // Each line is sent as it is heard, in order, and again with its translation once that is done;
  // translations run side by side, so the second line's may come first.
  std::vector<std::string> heard;
  std::map<int, std::string> translated;  // by the line's number
  for (const auto& e : rig.recorder.drain()) {
    if (e["type"] != "line") continue;
    if (e["translation"] == "")
      heard.push_back(e["text"]);
    else
      translated[e["seq"].get<int>()] = e["text"];
  }
  EXPECT_EQ(heard, (std::vector<std::string>{"First tone.", "Second tone."}));
  EXPECT_EQ(translated, (std::map<int, std::string>{{1, "First tone."}, {2, "Second tone."}}));
  const auto state = engine.events().call_event();
  EXPECT_EQ(state["active"], true);
  EXPECT_EQ(state["replay"], true);
  EXPECT_EQ(engine.state().live()->lines().size(), 2u);
  EXPECT_EQ(engine.events().status_event()["behind"], 0);
  pipeline->calls().end();
  EXPECT_EQ(engine.events().call_event()["active"], false);
  pipeline->shutdown();
}

// The "load-model" thread installs a recogniser, saves the level and sends its events, which read
// the pipeline, while the call's audio loop and worker run: the one place where the engine's
// build lock and the pipeline's locks meet. The phrase being heard finishes on the old
// recogniser; the next phrase goes to the new one.
TEST(EngineLink, AModelSwitchLandsInTheMiddleOfACall) {
  support::testing::TempDir dir;
  const auto wav = dir / "tones.wav";
  support::testing::write_bytes(wav, support::testing::wav_bytes({}, support::testing::pcm16(two_tones())));

  vorlang::testing::EngineRig rig;
  rig.services.clock = support::system_clock();
  Listener engine(rig.bus, std::make_shared<Glossary>(), dir / "calls",
                  support::Json::parse(R"({"speakers":[{"name":"Ana"},{"name":"Bob"}],"languages":["en","es"]})"),
                  rig.services);
  support::Event hearing, switched;
  auto ear = std::make_shared<testing::ScriptedEar>();
  ear->by_length = [&](std::size_t) {
    hearing.set();
    switched.wait(120.0);
    return recognition::Heard{"en", "First tone."};
  };
  engine.attach(ear, {{"local", rig.local}}, rig.hw(CPU), "base");
  engine.wait_idle();
  auto pipeline = link_pipeline(engine);
  std::thread replay = support::start_thread("replay", [&] { pipeline->run(wav); });

  ASSERT_TRUE(hearing.wait(60.0));
  EXPECT_EQ(engine.events().call_event()["active"], true);
  engine.models().set_level("tiny");
  rig.builds->wait_started(1);
  rig.builds->release(0);
  engine.wait_idle();
  EXPECT_EQ(engine.models().model().level, "tiny");
  EXPECT_EQ(engine.events().call_event()["active"], true);
  EXPECT_EQ(engine.settings().current()->value("effort", ""), "tiny");
  switched.set();
  replay.join();

  std::vector<std::string> texts;
  for (const auto& e : rig.recorder.drain())
    if (e["type"] == "line") texts.push_back(e["text"]);
  EXPECT_EQ(ear->finals, 1);  // the second tone went to the new recogniser, which hears nothing
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts.front(), "First tone.");
  EXPECT_EQ(engine.events().status_event()["behind"], 0);
  pipeline->calls().end();
  pipeline->shutdown();
}

// A cloud recogniser answering from a script, as the service would.
class ScriptedCloudEar : public recognition::CloudEar {
 public:
  std::string label() const override { return "Cloud test"; }
  recognition::HearAnswer hear(recognition::Pcm16, const std::vector<std::string>& context) override {
    contexts.push_back(context);
    auto a = answers.front();
    answers.pop_front();
    return a;
  }
  std::deque<recognition::HearAnswer> answers;
  std::vector<std::vector<std::string>> contexts;  // only the worker calls hear
};

// The cloud recogniser in the engine: no hardware, no level, the local translator on the
// processor, every phrase heard by the cloud; a Spanish phrase keeps the cloud's English and an
// English one goes to the translator.
TEST(EngineLink, AReplayHeardInTheCloud) {
  support::testing::TempDir dir;
  const auto wav = dir / "tones.wav";
  support::testing::write_bytes(wav, support::testing::wav_bytes({}, support::testing::pcm16(two_tones())));

  vorlang::testing::EngineRig rig;
  rig.services.clock = support::system_clock();
  rig.local->always_ready = true;
  Listener engine(rig.bus, std::make_shared<Glossary>(), dir / "calls",
                  support::Json::parse(R"({"speakers":[{"name":"Ana"},{"name":"Bob"}],"languages":["en","es"]})"),
                  rig.services);
  auto ear = std::make_shared<ScriptedCloudEar>();
  ear->answers = {{"es", "Primer tono.", "First tone.", {}}, {"en", "", "Second tone.", {}}};
  engine.attach(ear, {{"local", rig.local}}, nullptr, "");
  engine.wait_idle();
  ASSERT_EQ(engine.state().phase(), "ready");
  EXPECT_EQ(engine.models().label(), "Cloud test + OPUS-MT (local)");
  EXPECT_EQ(rig.local->devices(), std::vector<std::string>{"CPU"});
  EXPECT_TRUE(engine.models().levels_now().empty());
  engine.models().set_level("base");  // no hardware: nothing to switch
  EXPECT_EQ(engine.models().pending().loading, "");
  const auto settings = engine.events().settings_event();
  EXPECT_EQ(settings["on"], "");
  EXPECT_TRUE(settings["levels"].empty());
  rig.recorder.drain();

  auto pipeline = link_pipeline(engine);
  pipeline->run(wav);

  std::vector<support::Json> lines;
  for (const auto& e : rig.recorder.drain()) {
    EXPECT_NE(e["type"], "partial");
    if (e["type"] == "line") lines.push_back(e);
  }
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0]["text"], "Primer tono.");
  EXPECT_EQ(lines[0]["translation"], "First tone.");
  EXPECT_EQ(lines[0]["target"], "en");
  EXPECT_EQ(lines.back()["text"], "Second tone.");
  EXPECT_EQ(lines.back()["translation"], "Second tone.");  // the fake translator's echo
  EXPECT_EQ(lines.back()["target"], "es");
  ASSERT_EQ(ear->contexts.size(), 2u);
  ASSERT_EQ(ear->contexts[1].size(), 1u);
  EXPECT_TRUE(ear->contexts[1][0].ends_with(": Primer tono.")) << ear->contexts[1][0];
  pipeline->calls().end();
  pipeline->shutdown();
}

TEST(EngineLink, TestFilesStandInForTheInputs) {
  support::testing::TempDir dir;
  vorlang::testing::EngineRig rig;
  Listener engine(rig.bus, std::make_shared<Glossary>(), dir / "calls",
                  support::Json::parse(R"({"speakers":[{"name":"Ana","where":"room"},{"name":"Bob","where":"phone"},
                                                        {"name":"Cy","where":"room","mic":"fake:7"}],
                                           "loopback":"fake:1"})"),
                  rig.services);
  LinkOptions options;
  options.fakes = {dir / "a.wav", dir / "b.wav"};
  auto pipeline = link_pipeline(engine, options);
  const auto inputs = pipeline->inputs().build();
  ASSERT_EQ(inputs.size(), 3u);
  EXPECT_EQ(inputs[0]->source->name(), "fake:a.wav");
  EXPECT_EQ(inputs[0]->allowed, std::vector<int>{0});
  EXPECT_EQ(inputs[1]->source->name(), "fake:b.wav");  // past the end: the last file
  EXPECT_EQ(inputs[1]->speaker, 2);
  EXPECT_TRUE(inputs[2]->far);
  EXPECT_EQ(inputs[2]->source->name(), "Computer audio: fake:b.wav");
  EXPECT_EQ(inputs[2]->allowed, std::vector<int>{1});
  pipeline->shutdown();
}

// A voice model that counts its openings.
class CountedEmbedder : public recognition::VoiceEmbedder {
 public:
  std::vector<float> compute(std::span<const float>) const override { return {1.0f, 0.0f}; }
};

// The speaker model is opened when the speaker list is applied, never at a call start (it takes
// seconds): each call gets identification of its own, nothing learnt, on the model opened before.
TEST(EngineLink, ACallStartOpensNoSpeakerModel) {
  support::testing::TempDir dir;
  vorlang::testing::EngineRig rig;
  auto openings = std::make_shared<std::atomic<int>>(0);
  rig.services.make_speakers = [openings](const support::Json& list) {
    ++*openings;
    return std::make_shared<Speakers>(recognition::speaker_configs(list), std::make_unique<CountedEmbedder>());
  };
  Listener engine(rig.bus, std::make_shared<Glossary>(), dir / "calls",
                  support::Json::parse(R"({"speakers":[{"name":"Ana"},{"name":"Bob"}],"keep":"none"})"),
                  rig.services);
  auto pipeline = link_pipeline(engine);
  ASSERT_EQ(openings->load(), 1);

  std::vector<std::shared_ptr<recognition::Speakers>> calls;
  for (int i = 0; i < 2; ++i) {
    pipeline->calls().start();
    calls.push_back(pipeline->calls().speakers());
    pipeline->calls().end();
  }
  EXPECT_EQ(openings->load(), 1);
  ASSERT_NE(calls[0], calls[1]) << "each call learns afresh";
  for (const auto& speakers : calls) {
    EXPECT_TRUE(speakers->has_extractor());
    EXPECT_EQ(speakers->size(), 2u);
  }
  EXPECT_EQ(engine.settings().speakers(), calls[1]);

  // A new speaker list opens the model again, once.
  engine.apply_settings(support::Json::parse(R"({"speakers":[{"name":"Ana"},{"name":"Bob"},{"name":"Eva"}]})"));
  EXPECT_EQ(openings->load(), 2);
  pipeline->calls().start();
  EXPECT_EQ(pipeline->calls().speakers()->size(), 3u);
  EXPECT_EQ(openings->load(), 2);
  pipeline->calls().end();
  pipeline->shutdown();
}

TEST(EngineLink, TheEchoScoreIsTheOutputModules) {
  // The far input's own audio scores as heard; silence beside it does not.
  std::mt19937 random(5);
  std::normal_distribution<float> sample(0.0f, 3000.0f);
  std::vector<RecentEntry> far;
  for (int b = 0; b < 80; ++b) {  // 2.4 s from 0.6 s before the phrase
    Block block(480);
    for (auto& v : block) v = static_cast<int16_t>(sample(random));
    far.push_back({99.4 + b * BLOCK_S, block});
  }
  std::vector<int16_t> phrase;
  for (int b = 20; b < 60; ++b) phrase.insert(phrase.end(), far[b].block16k.begin(), far[b].block16k.end());
  EXPECT_GT(output_heard_in(phrase, 100.0, far), 0.9);
  for (auto& e : far) std::fill(e.block16k.begin(), e.block16k.end(), 0);
  EXPECT_EQ(output_heard_in(phrase, 100.0, far), 0.0);
}

}  // namespace
}  // namespace vorlang::live
