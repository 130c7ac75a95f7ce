// Settings application: what each kind of change rebuilds, and the readers of the settings.
#include <gtest/gtest.h>

#include "support/files.h"
#include "support/testing/temp_dir.h"
#include "vorlang/engine/testing/engine_fakes.h"

namespace vorlang::testing {
namespace {

using support::Json;

// Baseline for most tests: two speakers (Me in the room in English, Caller on the phone in
// Spanish), one audible Spanish output, call languages en and es, and English on screen. Each call
// returns a fresh copy, so edits never leak between tests.
Json base_settings() {
  return {{"speakers", Json::array({{{"name", "Me"}, {"where", "room"}, {"lang", "en"}, {"mic", ""}},
                                    {{"name", "Caller"}, {"where", "phone"}, {"lang", "es"}, {"mic", ""}}})},
          {"outputs", Json::array({{{"device", "Speakers"}, {"lang", "es"}, {"audible", true}}})},
          {"languages", {"en", "es"}},
          {"screen", "en"}};
}

// One row of the table. The name becomes the test name and also picks the starting settings. The
// edit changes a copy of the starting settings, and the four flags say which steps applying that
// copy must trigger.
struct Change {
  const char* name;
  std::function<void(Json&)> edit;
  bool rebuild;      // the inputs are reopened
  bool speakers;     // a new speaker identification
  bool outputs;      // the outputs are closed and built again
  bool prepare;      // the language preparation runs
};

class SettingsChanges : public ::testing::TestWithParam<Change> {};

// Each flag is checked against counts and states the fakes record. A built object count of 1 means
// only the construction happened, and 2 means the apply built exactly one more.
TEST_P(SettingsChanges, RebuildOnlyWhatChanged) {
  const Change& c = GetParam();
  EngineRig rig;
  Json before = base_settings();
  // Rows named "loopback_on_..." start with a loopback device. For example,
  // "where_without_loopback" and "loopback_on_where" make the same edit, but only the second
  // expects the inputs to be reopened.
  if (std::string(c.name).find("loopback_on_") == 0) before["loopback"] = "Speakers (Realtek)";
  auto engine = rig.make(before);
  // Drop the bus messages from construction so only those caused by the apply are compared.
  rig.recorder.drain();
  // Keep the original output handles so we can later tell whether the apply closed them.
  const auto first_outputs = engine->settings().outputs();

  Json after = before;
  c.edit(after);
  engine->apply_settings(after);
  // The apply finishes its work asynchronously, so the test waits before checking anything.
  engine->wait_idle();

  EXPECT_EQ(rig.live->rebuild.is_set(), c.rebuild);
  EXPECT_EQ(rig.seen->speakers.size(), c.speakers ? 2u : 1u);
  EXPECT_EQ(rig.seen->outputs.size(), c.outputs ? 2u : 1u);
  // The rig's output factory produces FakeOutput, so the cast exposes the closed flag. It must be
  // true exactly when the outputs were rebuilt.
  EXPECT_EQ(static_cast<FakeOutput&>(*first_outputs[0]).closed.load(), c.outputs);
  const auto types = BusRecorder::types(rig.recorder.drain());
  // A language preparation shows up as two "settings" messages on the bus. Every other change must
  // publish nothing.
  const std::vector<std::string> expected =
      c.prepare ? std::vector<std::string>{"settings", "settings"} : std::vector<std::string>{};
  EXPECT_EQ(types, expected);
}

// "shared_mic" reopens the inputs without a new speaker identification, while "speaker_mic" needs
// both. Output edits always trigger a preparation. "keep_only" adds a key that rebuilds nothing.
INSTANTIATE_TEST_SUITE_P(
    Table, SettingsChanges,
    ::testing::Values(
        Change{"same", [](Json&) {}, false, false, false, false},
        Change{"rename_speaker", [](Json& s) { s["speakers"][0]["name"] = "Ana"; }, false, true, false, false},
        Change{"where_without_loopback", [](Json& s) { s["speakers"][1]["where"] = "room"; }, false, true, false,
               false},
        Change{"loopback_on_where", [](Json& s) { s["speakers"][1]["where"] = "room"; }, true, true, false, false},
        Change{"loopback_on_turned_off", [](Json& s) { s["loopback"] = ""; }, true, false, false, false},
        Change{"loopback_switched_on", [](Json& s) { s["loopback"] = "Speakers (Realtek)"; }, true, false, false,
               false},
        Change{"shared_mic", [](Json& s) { s["mic"] = "USB mic"; }, true, false, false, false},
        Change{"speaker_mic", [](Json& s) { s["speakers"][0]["mic"] = "Headset"; }, true, true, false, false},
        Change{"add_speaker",
               [](Json& s) { s["speakers"].push_back({{"name", "Third"}, {"where", "room"}, {"lang", "auto"}}); },
               true, true, false, false},
        Change{"output_language", [](Json& s) { s["outputs"][0]["lang"] = "fr"; }, false, false, true, true},
        Change{"output_audible", [](Json& s) { s["outputs"][0]["audible"] = false; }, false, false, true, true},
        Change{"screen_only", [](Json& s) { s["screen"] = "es"; }, false, false, false, true},
        Change{"call_languages", [](Json& s) { s["languages"] = {"en", "es", "fr"}; }, false, false, false, true},
        Change{"keep_only", [](Json& s) { s["keep"] = "none"; }, false, false, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Construction with no outputs still builds one speaker identification. It builds no outputs,
// reopens nothing and posts no messages.
TEST(SettingsApplication, FirstApplicationBuildsSpeakersAndOutputsAndNothingElse) {
  EngineRig rig;
  auto engine = rig.make({{"outputs", Json::array()}});
  engine->wait_idle();
  EXPECT_EQ(rig.seen->speakers.size(), 1u);
  EXPECT_TRUE(engine->settings().outputs().empty());
  EXPECT_FALSE(rig.live->rebuild.is_set());
  EXPECT_TRUE(rig.recorder.drain().empty());  // no device switch, no preparation
}

// Each output spec copies device, lang and audible from its own entry. The voices and rendered
// values equal the engine's own, so every output shares them. fake_dir stays empty until test
// speakers are requested.
TEST(SettingsApplication, OutputsGetTheirEntryAndTheSharedVoicesAndRing) {
  EngineRig rig;
  auto engine = rig.make({{"outputs", Json::array({{{"device", "A"}, {"lang", "es"}, {"audible", true}},
                                                   {{"device", "B"}, {"lang", "fr"}, {"audible", false}}})}});
  ASSERT_EQ(rig.seen->outputs.size(), 2u);
  const OutputSpec& second = rig.seen->outputs[1]->spec;
  EXPECT_EQ(second.device, "B");
  EXPECT_EQ(second.lang, "fr");
  EXPECT_FALSE(second.audible);
  EXPECT_EQ(second.voices, engine->voices);
  EXPECT_EQ(second.rendered, engine->rendered);
  EXPECT_FALSE(second.fake_dir.has_value());
}

// use_test_speakers rebuilds outputs synchronously: the old output is closed at once and the new
// one carries the folder. The settings then hand out the new output.
TEST(SettingsApplication, TestSpeakersGetTheFolderWhenTheOutputsAreBuiltAgain) {
  EngineRig rig;
  auto engine = rig.make({{"outputs", Json::array({{{"device", "A"}, {"lang", "es"}, {"audible", true}}})}});
  auto first = engine->settings().outputs();
  engine->settings().use_test_speakers(std::filesystem::path("/tmp/said"));
  ASSERT_EQ(rig.seen->outputs.size(), 2u);
  EXPECT_TRUE(rig.seen->outputs[0]->closed.load());
  EXPECT_EQ(rig.seen->outputs[1]->spec.fake_dir, std::filesystem::path("/tmp/said"));
  EXPECT_EQ(engine->settings().outputs()[0], rig.seen->outputs[1]);
}

TEST(SettingsApplication, RenamingASpeakerDuringACallRewritesTheTranscriptNames) {
  EngineRig rig;
  support::testing::TempDir dir;
  auto engine = rig.make(base_settings());
  // A call writing into the temp dir, with one entry in its int map (0 to 48000), so there is a
  // transcript file to rewrite.
  auto call = std::make_shared<Call>(dir.path(), "test engine", std::map<int, int>{{0, 48000}}, std::nullopt,
                                     "transcript");
  LineData line;
  line.seq = 1;
  line.speaker = 0;
  line.lang = "en";
  line.text = "hello there";
  // The line is stored using the names current at that moment, so the transcript first says "Me".
  call->put(line, engine->settings().names());
  rig.live->set_call(call);

  Json renamed = base_settings();
  renamed["speakers"][0]["name"] = "Ana";
  engine->apply_settings(renamed);
  engine->wait_idle();
  const std::string transcript = support::read_file(call->txt_path()).value_or("");
  // The rewritten line takes the form "Name (LANG): text", with the new name and the upper-cased
  // language. A rename does this without reopening the inputs.
  EXPECT_NE(transcript.find("Ana (EN): hello there"), std::string::npos) << transcript;
  EXPECT_FALSE(rig.live->rebuild.is_set());
}

// Before attach, the translator value is kept exactly as given. After attach with a table that
// only holds "local", applying "claude" settles on "local", and the models use that same object.
TEST(SettingsApplication, TranslatorChoiceFollowsTheInstalledTableAfterAttach) {
  EngineRig rig;
  auto engine = rig.make({{"translator", "claude"}});
  EXPECT_EQ(engine->settings().current()->value("translator", ""), "claude");  // before attach: as cleaned
  engine->attach(rig.ear("Parakeet v3 (CPU)"), {{"local", rig.local}}, nullptr, "");
  engine->apply_settings({{"translator", "claude"}});
  EXPECT_EQ(engine->settings().current()->value("translator", ""), "local");
  EXPECT_EQ(engine->models().translator(), rig.local);
}

// apply_settings swaps in a new shared object instead of editing the old one, so a reader holding
// the old pointer still sees "en". The new object has eleven entries even though only two were
// posted.
TEST(SettingsApplication, EveryApplicationPublishesANewCompleteObject) {
  EngineRig rig;
  auto engine = rig.make();
  const SettingsPtr before = engine->settings().current();
  engine->apply_settings({{"screen", "es"}, {"languages", {"en", "es"}}});
  const SettingsPtr after = engine->settings().current();
  EXPECT_NE(before, after);
  EXPECT_EQ(before->value("screen", ""), "en");  // a reader's copy never changes under it
  EXPECT_EQ(after->size(), 11u);
}

// from is the starting "gpu" value and to is the applied one; the rows use "" for automatic.
// builds lists the recogniser builds the apply starts, as "model@device". pack_starts counts GPU
// pack downloads, and pack_asked_after is the expected gpu().asked().
struct GpuChange {
  const char* name;
  std::string from;
  bool on_card;       // the recogniser in use runs on card A
  std::string to;
  std::vector<std::string> builds;
  int pack_starts;
  bool pack_asked_after;
};

class GpuChanges : public ::testing::TestWithParam<GpuChange> {};

TEST_P(GpuChanges, SwitchTheDeviceAndThePack) {
  const GpuChange& c = GetParam();
  EngineRig rig;
  *rig.gpus = {EngineRig::card("0000:01:00.0"), EngineRig::card("0000:02:00.0", "NVIDIA RTX A2000", 12.0, 8.0)};
  rig.services.gpu_pack = rig.gpu_pack;
  rig.services.gpu_pack_offered = true;
  rig.services.nvidia_cards = [] { return Json::array({{{"name", "RTX 4090"}, {"total", 24.0}, {"why_not", ""}}}); };
  // Builds complete by themselves, so wait_idle does not block on a build.
  rig.builds->release_all_automatically();
  auto engine = rig.make({{"gpu", c.from}});
  engine->gpu().arm_automatic();
  engine->gpu().remember_request();
  const Device dev = c.on_card ? (*rig.gpus)[0] : CPU;
  // When on_card is set, the current recogniser runs on the first card with "small"; otherwise it
  // runs on the CPU with "base".
  engine->attach(rig.ear("current", dev), {{"local", rig.local}}, rig.hw(dev), c.on_card ? "small" : "base");
  engine->wait_idle();
  const auto builds_before = rig.builds->started().size();

  engine->apply_settings({{"gpu", c.to}});
  engine->wait_idle();
  auto started = rig.builds->started();
  // Builds started during setup are removed so only the apply's builds are compared.
  started.erase(started.begin(), started.begin() + static_cast<std::ptrdiff_t>(builds_before));
  EXPECT_EQ(started, c.builds);
  EXPECT_EQ(rig.gpu_pack->download->starts(), c.pack_starts);
  EXPECT_EQ(engine->gpu().asked(), c.pack_asked_after);
}

// Automatic from the CPU builds "large" for the RTX 4090 and downloads the pack once. Moving to
// the CPU builds parakeet and clears the ask. Choosing the other card builds "small" there, and
// choosing the card already in use builds nothing.
INSTANTIATE_TEST_SUITE_P(
    Table, GpuChanges,
    ::testing::Values(GpuChange{"cpu_to_automatic", "cpu", false, "", {"large@RTX 4090"}, 1, true},
                      GpuChange{"card_to_cpu", "0000:01:00.0", true, "cpu", {"parakeet@CPU"}, 0, false},
                      GpuChange{"automatic_to_card", "", true, "0000:02:00.0", {"small@RTX A2000"}, 0, true},
                      GpuChange{"automatic_to_card_in_use", "", true, "0000:01:00.0", {}, 0, true}),
    [](const auto& info) { return std::string(info.param.name); });

// From the cases: a source that is not the screen language goes to the screen language. The screen
// language goes to the first other call language. With only one call language, it goes to "es" for
// en and to "en" for fr.
TEST(SettingsReaders, TargetFor) {
  struct Case {
    std::string screen;
    std::vector<std::string> languages;
    std::string src;
    std::string target;
  };
  for (const Case& c : std::vector<Case>{{"en", {"en", "es", "fr"}, "es", "en"},
                                         {"en", {"en", "es", "fr"}, "fr", "en"},
                                         {"en", {"en", "es", "fr"}, "en", "es"},
                                         {"es", {"en", "es"}, "en", "es"},
                                         {"es", {"en", "es"}, "es", "en"},
                                         {"en", {"en"}, "en", "es"},
                                         {"fr", {"fr"}, "fr", "en"}}) {
    EngineRig rig;
    auto engine = rig.make({{"screen", c.screen}, {"languages", c.languages}});
    EXPECT_EQ(engine->settings().target_for(c.src), c.target) << c.screen << " " << c.src;
  }
}

// input_layout returns [shared mic, per-speaker mics, loopback, per-speaker wheres]. A missing
// speaker mic becomes null. An empty object gives null, an empty list, "" and null.
TEST(SettingsReaders, LayoutSummary) {
  const Json s = {{"mic", "M"},
                  {"loopback", "L"},
                  {"speakers", Json::array({{{"mic", "H"}, {"where", "room"}}, {{"where", "phone"}}})}};
  EXPECT_EQ(support::dump_json(input_layout(s)), R"(["M", ["H", null], "L", ["room", "phone"]])");
  EXPECT_EQ(support::dump_json(input_layout(Json::object())), R"([null, [], "", null])");
}

}  // namespace
}  // namespace vorlang::testing

namespace vorlang::testing {
namespace {

// A failed output build rolls back the whole apply. The settings pointer, the outputs and the
// names stay as they were, even the rename posted alongside. The old output stays open, and the
// output built before the failure is closed.
TEST(SettingsApplication, AnOutputThatCannotBeBuiltChangesNothing) {
  EngineRig rig;
  auto make_output = rig.services.make_output;
  // The original factory is captured by value and is called for every device except "broken",
  // which throws.
  rig.services.make_output = [make_output](const OutputSpec& spec) -> std::shared_ptr<SpokenOutput> {
    if (spec.device == "broken") throw std::runtime_error("no such device");
    return make_output(spec);
  };
  auto engine = rig.make(base_settings());
  const SettingsPtr before = engine->settings().current();
  const auto outputs_before = engine->settings().outputs();

  Json posted = base_settings();
  posted["outputs"] = Json::array({{{"device", "A"}, {"lang", "es"}, {"audible", true}},
                                   {{"device", "broken"}, {"lang", "fr"}, {"audible", true}}});
  posted["speakers"][0]["name"] = "Ana";
  EXPECT_THROW(engine->apply_settings(posted), std::runtime_error);
  EXPECT_EQ(engine->settings().current(), before);
  EXPECT_EQ(engine->settings().outputs(), outputs_before);
  EXPECT_FALSE(static_cast<FakeOutput&>(*outputs_before[0]).closed.load());
  EXPECT_TRUE(rig.seen->outputs.back()->closed.load());  // the one built before the failure
  EXPECT_EQ(engine->settings().names()[0], "Me");
}

}  // namespace
}  // namespace vorlang::testing
