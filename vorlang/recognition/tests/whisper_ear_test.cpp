/*
 * Drives WhisperEar through a scripted fake runtime that records the options, sample count and
 * thread of every decode, and answers each requested language from a script. The tests cover how
 * the final language is picked from fixed, usual, allowed and detected languages, and the
 * single-decode quick path. They also cover segment filtering, card placement and fallback, model
 * caching, beam and partial settings, audio-context fitting and input checks. Loading an ear runs
 * warm-up decodes, so most tests clear the recorded calls before the part they check.
 */
#include "vorlang/recognition/whisper_ear.h"

#include <gtest/gtest.h>

#include <stop_token>

#include "vorlang/config/card_workers.h"
#include "vorlang/recognition/tests/fake_whisper.h"
#include "vorlang/recognition/tests/log_lines.h"

namespace vorlang::recognition {
namespace {

using testing::FakeWhisperRuntime;
using testing::log_lines;
using testing::WhisperScript;
using Langs = std::vector<std::string>;
using Probs = std::vector<std::pair<std::string, double>>;

// PHRASE is 8000 samples; the warm-up test shows 16000 samples make a second, so this is half a
// second.
const Device CARD{0, "NVIDIA GeForce RTX 4090"};
const std::vector<int16_t> PHRASE(8000, 1000);

// One padded segment whose trimmed text, "heard in <lang>", is what the language-choice test
// expects back. The segment carries the given average log-probability, and the detection info
// carries the language, its confidence and the per-language probabilities.
WhisperDecoded heard(const std::string& lang, double avg_logprob, double sure = 1.0, Probs probs = {}) {
  WhisperDecoded d;
  d.segments.push_back({" heard in " + lang + " ", 0.1, avg_logprob});
  d.info = {lang, sure, std::move(probs)};
  return d;
}

// One entry per recorded decode; an empty optional means the decode was asked to detect the
// language itself.
std::vector<std::optional<std::string>> languages_decoded(const FakeWhisperRuntime& runtime) {
  std::vector<std::optional<std::string>> out;
  for (const auto& c : runtime.calls()) out.push_back(c.options.language);
  return out;
}

// One language-choice row. Two dual rows share usual es and detected en at -0.5. When es scores
// -0.7, 0.2 behind, es wins; when es scores -0.75, 0.25 behind, en stays. In the "candidates in
// order" row, detected de is not allowed, so fr, es and en are decoded in falling probability.
// Usual en at -0.4 then beats the best, fr at -0.2.
struct Choice {
  const char* name;
  bool dual;  // "large-v3" on a card, else "base" on the processor
  std::optional<std::string> fixed, usual;
  Langs allowed;
  std::string detected;
  double sure;
  Probs probs;
  std::map<std::string, double> scores;  // avg log-probability of a decode per language
  std::vector<std::optional<std::string>> decodes;
  std::string result;
};

// A decode with no language set, which asks the runtime to detect.
const std::optional<std::string> DETECT;

// clang-format off
const Choice CHOICES[] = {
    {"fixed, even outside allowed", false, "de", "es", {"es", "en"}, "en", 0.99, {}, {}, {"de"}, "de"},
    {"empty fixed, one allowed", false, "", std::nullopt, {"fr"}, "en", 0.99, {}, {}, {"fr"}, "fr"},
    {"nothing allowed: es, en; sure", false, std::nullopt, std::nullopt, {}, "es", 0.95, {}, {}, {DETECT}, "es"},
    {"exactly 0.9 is sure", false, std::nullopt, "es", {"es", "en"}, "en", 0.9, {}, {}, {DETECT}, "en"},
    {"0.89 unsure, usual differs", false, std::nullopt, "es", {"es", "en"}, "en", 0.89, {}, {}, {DETECT, "es"}, "es"},
    {"0.89 unsure, no usual", false, std::nullopt, std::nullopt, {"es", "en"}, "en", 0.89, {}, {}, {DETECT}, "en"},
    {"0.89 unsure, usual agrees", false, std::nullopt, "en", {"es", "en"}, "en", 0.89, {}, {}, {DETECT}, "en"},
    {"outside allowed: usual", false, std::nullopt, "en", {"es", "en"}, "fr", 0.99,
     {{"fr", 0.99}, {"es", 0.006}, {"en", 0.004}}, {}, {DETECT, "en"}, "en"},
    {"outside allowed: most probable", false, std::nullopt, std::nullopt, {"es", "en"}, "fr", 0.9,
     {{"fr", 0.9}, {"en", 0.06}, {"es", 0.04}}, {}, {DETECT, "en"}, "en"},
    {"no probabilities: first allowed", false, std::nullopt, "de", {"es", "en"}, "fr", 0.9, {}, {}, {DETECT, "es"}, "es"},
    {"dual: usual 0.2 behind wins", true, std::nullopt, "es", {"es", "en"}, "en", 0.6,
     {{"en", 0.6}, {"es", 0.4}}, {{"en", -0.5}, {"es", -0.7}}, {DETECT, "es"}, "es"},
    {"dual: usual 0.25 behind loses", true, std::nullopt, "es", {"es", "en"}, "en", 0.6,
     {{"en", 0.6}, {"es", 0.4}}, {{"en", -0.5}, {"es", -0.75}}, {DETECT, "es"}, "en"},
    {"dual: a tie goes to the detected language", true, std::nullopt, std::nullopt, {"es", "en"}, "en", 0.6,
     {{"es", 0.6}, {"en", 0.4}}, {{"en", -0.5}, {"es", -0.5}}, {DETECT, "es"}, "en"},
    {"dual: candidates in order, usual once", true, std::nullopt, "en", {"es", "en", "fr"}, "de", 0.7,
     {{"de", 0.7}, {"fr", 0.2}, {"es", 0.06}, {"en", 0.04}}, {{"fr", -0.2}, {"es", -0.6}, {"en", -0.4}},
     {DETECT, "fr", "es", "en"}, "en"},
    {"dual: usual outside allowed takes no part", true, std::nullopt, "fr", {"es", "en"}, "en", 0.5,
     {{"en", 0.5}, {"es", 0.5}}, {{"en", -0.9}, {"es", -0.3}}, {DETECT, "es"}, "es"},
    {"dual: sure detection", true, std::nullopt, "en", {"es", "en"}, "es", 0.95, {}, {}, {DETECT}, "es"},
};
// clang-format on

TEST(WhisperEar, LanguageChoice) {
  // Each scripted language answers with the row's score or -0.3. The "" answer stands for the
  // detecting decode and carries the row's detected language, confidence and probabilities. A
  // confidence of exactly 0.9 ends after that decode; at 0.89 with a different usual language, a
  // second decode in that language runs and is taken.
  for (const auto& c : CHOICES) {
    WhisperScript script;
    for (const char* lang : {"es", "en", "fr", "de"}) {
      const auto s = c.scores.find(lang);
      script.answers[lang] = heard(lang, s == c.scores.end() ? -0.3 : s->second);
    }
    const auto s = c.scores.find(c.detected);
    script.answers[""] = heard(c.detected, s == c.scores.end() ? -0.3 : s->second, c.sure, c.probs);
    auto runtime = std::make_shared<FakeWhisperRuntime>(script);
    // Dual rows use large-v3 on the card and the others base on the processor. The warm-up calls
    // from loading are cleared, so only the decodes of this transcription are compared.
    WhisperEar ear(c.dual ? CARD : CPU, c.dual ? "large-v3" : "base", runtime, {});
    runtime->clear_calls();

    const Heard h = ear.transcribe(PHRASE, c.fixed, c.usual, c.allowed);
    EXPECT_EQ(h, (Heard{c.result, "heard in " + c.result})) << c.name;
    EXPECT_EQ(languages_decoded(*runtime), c.decodes) << c.name;
    for (const auto& call : runtime->calls()) {
      // Full transcriptions use beam 5 for large-v3 on the card and 1 on the processor, and they
      // never set a temperature.
      EXPECT_EQ(call.options.beam_size, c.dual ? 5 : 1) << c.name;
      EXPECT_FALSE(call.options.temperature.has_value()) << c.name;
    }
  }
}

// A quick decode is always one call with beam 1 and temperature 0. A fixed de is decoded directly,
// an empty fixed string means detect, and with no allowed list a detected fr comes back as es.
TEST(WhisperEar, Quick) {
  const struct {
    std::optional<std::string> lang;
    Langs allowed;
    std::string detected;
    std::optional<std::string> decoded;
    std::string result;
  } cases[] = {
      {"de", {"es", "en"}, "en", "de", "de"},
      {std::nullopt, {"es", "en"}, "en", DETECT, "en"},
      {std::nullopt, {}, "fr", DETECT, "es"},
      {"", {"en", "fr"}, "fr", DETECT, "fr"},
  };
  for (const auto& c : cases) {
    WhisperScript script;
    script.answers[""] = heard(c.detected, -0.3, 0.5);
    script.answers["de"] = heard("de", -0.3);
    auto runtime = std::make_shared<FakeWhisperRuntime>(script);
    WhisperEar ear(CARD, "large-v3", runtime, {});
    runtime->clear_calls();
    EXPECT_EQ(ear.quick(PHRASE, c.lang, c.allowed).lang, c.result);
    ASSERT_EQ(runtime->calls().size(), 1u);
    EXPECT_EQ(runtime->calls()[0].options, (WhisperDecode{c.decoded, 1, 0.0f}));
  }
}

TEST(WhisperEar, APartialTranscriptHandsItsStopToTheDecode) {
  WhisperScript script;
  script.answers["de"] = heard("de", -0.3);
  auto runtime = std::make_shared<FakeWhisperRuntime>(script);
  WhisperEar ear(CPU, "base", runtime, {});
  runtime->clear_calls();
  std::stop_source stop;
  // The stoppable variant must give the same result as plain quick while nothing stops it. Its
  // decode carries the caller's token, whereas plain quick hands over a token that can never be
  // stopped.
  const std::optional<Heard> stoppable = ear.quick_unless_stopped(PHRASE, "de", Langs{"es", "en"}, stop.get_token());
  EXPECT_EQ(stoppable, ear.quick(PHRASE, "de", Langs{"es", "en"}));
  ASSERT_EQ(runtime->calls().size(), 2u);
  EXPECT_EQ(runtime->calls()[0].options.stop, stop.get_token());
  EXPECT_FALSE(runtime->calls()[1].options.stop.stop_possible());
}

// Segments of only white space drop out, and the rest are trimmed and joined with single spaces.
// "Hola." at 0.7 is dropped at -1.2 but kept at -0.5, and a pair at 0.6/-1.2 and 0.7/-1.0 is kept.
// Short stock phrases are dropped at 0.26 or more but kept at 0.25, even when split across
// segments. The last row is dropped even at 0.1.
TEST(WhisperEar, TextOfSegments) {
  const struct {
    std::vector<WhisperSegment> segments;
    std::string text;
  } cases[] = {
      {{}, ""},
      {{{"Hola.", 0.7, -0.5}}, "Hola."},
      {{{"Hola.", 0.7, -1.2}}, ""},
      {{{"Hola.", 0.6, -1.2}, {"Bye.", 0.7, -1.0}}, "Hola. Bye."},
      {{{"  Hello ", 0.1, -0.2}, {" \t", 0.1, -0.2}, {"world. ", 0.1, -0.2}}, "Hello world."},
      {{{"I'll see you.", 0.3, -0.2}}, ""},
      {{{"I'll see you.", 0.25, -0.2}}, "I'll see you."},
      {{{"THANK YOU!", 0.26, -0.2}}, ""},
      {{{"Thank", 0.9, -0.5}, {"you", 0.1, -0.2}}, ""},
      {{{"Thanks.", 0.1, -0.2}, {"", 0.9, -2.0}}, "Thanks."},
      {{{"Adi\u00F3s.", 0.5, -0.2}}, ""},
      {{{"Thank you for calling.", 0.5, -0.2}}, "Thank you for calling."},
      {{{"Subt\u00EDtulos por Amara.org", 0.1, -0.2}}, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WhisperEar::text_of(c.segments), c.text) << (c.segments.empty() ? "" : c.segments[0].text);
  }
  // No segments score -9.0; otherwise the score is the mean, (-0.5 + -1.0) / 2 = -0.75.
  EXPECT_EQ(WhisperEar::score_of({}), -9.0);
  EXPECT_DOUBLE_EQ(WhisperEar::score_of({{"a", 0, -0.5}, {"b", 0, -1.0}}), -0.75);
}

// With 12 processors the model loads with 8 threads after one cache lookup. Loading then decodes a
// second of silence twice on the calling thread: a full decode that detects, and a fitted quick
// one in es.
TEST(WhisperEar, OnTheProcessor) {
  support::testing::LogCapture log(support::log::Level::Info);
  auto runtime = std::make_shared<FakeWhisperRuntime>();
  WhisperEar ear(CPU, "base", runtime, {.cpus = 12});
  EXPECT_EQ(ear.label(), "Whisper base (CPU)");
  EXPECT_FALSE(ear.on_gpu());
  EXPECT_TRUE(ear.dev().is_cpu());
  EXPECT_EQ(runtime->events(), (std::vector<std::string>{"cached base", "load /cache/base.bin cpu threads 8"}));
  EXPECT_EQ(log_lines(log, "loading Whisper base on the CPU (8 threads)").size(), 1u);
  // The warm-up: a second of silence transcribed, then heard quickly in Spanish.
  const auto calls = runtime->calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].options, (WhisperDecode{DETECT, 1, std::nullopt}));
  EXPECT_EQ(calls[1].options, (WhisperDecode{"es", 1, 0.0f, true}));  // a partial: fitted
  for (const auto& call : calls) {
    EXPECT_EQ(call.samples, 16000u);
    EXPECT_EQ(call.thread, support::current_thread_name());
  }
}

// The label shortens the card's name. The 3 calls are the 2 warm-up decodes, which were not
// cleared, plus the one transcription, and all of them run on worker "hear" 0.
TEST(WhisperEar, OnACardDecodesRunOnItsHearWorker) {
  auto runtime = std::make_shared<FakeWhisperRuntime>();
  WhisperEar ear(CARD, "large-v3", runtime, {});
  EXPECT_EQ(ear.label(), "Whisper large-v3 (RTX 4090)");
  EXPECT_TRUE(ear.on_gpu());
  EXPECT_EQ(ear.dev().index, 0);
  EXPECT_TRUE(ear.dual());
  ear.transcribe(PHRASE, std::nullopt, std::nullopt);
  for (const auto& call : runtime->calls()) EXPECT_EQ(call.thread, card_thread_name("hear", 0));
  EXPECT_EQ(runtime->calls().size(), 3u);
}

// A card that fails to load is logged with the first 120 of the 130 characters of its error. The
// ear then reloads on the processor with 2 threads for cpus 4, beam 1 and no dual decoding, and
// the model name stays in the label.
TEST(WhisperEar, AnUnusableCardFallsBackToTheProcessor) {
  support::testing::LogCapture log(support::log::Level::Info);
  WhisperScript script;
  script.card_fails = true;
  script.card_error = std::string(130, 'x') + "\u00E9";
  auto runtime = std::make_shared<FakeWhisperRuntime>(script);
  WhisperEar ear(CARD, "large-v3", runtime, {.cpus = 4});
  EXPECT_FALSE(ear.on_gpu());
  EXPECT_TRUE(ear.dev().is_cpu());
  EXPECT_EQ(ear.beam(), 1);
  EXPECT_FALSE(ear.dual());
  EXPECT_EQ(ear.label(), "Whisper large-v3 (CPU)");
  const auto lines = log_lines(log);
  ASSERT_EQ(lines.size(), 3u) << log.text();
  EXPECT_NE(lines[0].find("loading Whisper large-v3 on NVIDIA GeForce RTX 4090"), std::string::npos);
  EXPECT_NE(lines[1].find("GPU unavailable (" + std::string(120, 'x') + "); using the CPU"), std::string::npos);
  EXPECT_NE(lines[2].find("loading Whisper large-v3 on the CPU (2 threads)"), std::string::npos);
  for (const auto& call : runtime->calls()) EXPECT_EQ(call.thread, support::current_thread_name());
}

// events()[0] comes from the whisper_cached check itself, so loading adds a cache lookup and then
// a download. A runtime built with the default script reports the model as cached.
TEST(WhisperEar, DownloadsOnlyWhatIsNotCached) {
  support::testing::LogCapture log(support::log::Level::Info);
  WhisperScript script;
  script.cached = false;
  auto runtime = std::make_shared<FakeWhisperRuntime>(script);
  EXPECT_FALSE(whisper_cached(*runtime, "small"));
  WhisperEar ear(CPU, "small", runtime, {});
  EXPECT_EQ(runtime->events()[1], "cached small");
  EXPECT_EQ(runtime->events()[2], "fetch small");
  EXPECT_EQ(log_lines(log, "downloading Whisper small (first time only)").size(), 1u);
  EXPECT_TRUE(whisper_cached(FakeWhisperRuntime(), "small"));
}

// On the card, large-v3 gets beam 5 and its turbo gets beam 3, both dual, while small gets beam 2
// and is not dual. Every processor row has beam 1 and no dual decoding. Partials are on for every
// card row, but on the processor only for tiny with live_words or for a forced small.
TEST(WhisperEar, BeamPartialsAndDual) {
  const struct {
    Device dev;
    std::string name;
    WhisperEarOptions options;
    int beam;
    bool dual, partials;
  } cases[] = {
      {CARD, "large-v3", {}, 5, true, true},
      {CARD, "large-v3-turbo", {}, 3, true, true},
      {CARD, "small", {}, 2, false, true},
      {CPU, "large-v3", {}, 1, false, false},
      {CPU, "tiny", {.live_words = true}, 1, false, true},
      {CPU, "base", {.live_words = false}, 1, false, false},
      {CPU, "small", {.live_words = true}, 1, false, false},
      {CPU, "small", {.live_words = false, .forced_model = "small"}, 1, false, true},
  };
  for (const auto& c : cases) {
    WhisperEar ear(c.dev, c.name, std::make_shared<FakeWhisperRuntime>(), c.options);
    EXPECT_EQ(ear.beam(), c.beam) << c.name;
    EXPECT_EQ(ear.dual(), c.dual) << c.name;
    EXPECT_EQ(ear.partials(), c.partials) << c.name;
  }
}

// The first two transcriptions are counted as phrases and the two quick calls as partials. Phrases
// are fitted only on the processor with fit_audio_context; partials are fitted there when either
// option is set, and nothing is fitted on the card.
TEST(WhisperEar, FittedAudioContextOnlyOnTheProcessorAndWhenAsked) {
  const struct {
    Device dev;
    bool all, partials;
    bool fitted, partials_fitted;
  } cases[] = {
      {CPU, true, false, true, true},   {CPU, false, true, false, true},  {CPU, false, false, false, false},
      {CARD, true, true, false, false}, {CARD, false, true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dev.name + (c.all ? " all" : "") + (c.partials ? " partials" : ""));
    auto runtime = std::make_shared<FakeWhisperRuntime>();
    WhisperEar ear(c.dev, "small", runtime, {.fit_audio_context = c.all, .fit_partials = c.partials});
    runtime->clear_calls();
    ear.transcribe(PHRASE, std::nullopt, "en", Langs{"es", "en"});
    ear.transcribe(PHRASE, "es", std::nullopt);
    const size_t phrases = runtime->calls().size();
    ear.quick(PHRASE, "es");
    ear.quick(PHRASE, std::nullopt);
    const auto calls = runtime->calls();
    ASSERT_EQ(calls.size(), phrases + 2);
    for (size_t i = 0; i < calls.size(); ++i)
      EXPECT_EQ(calls[i].options.fit_audio_context, i < phrases ? c.fitted : c.partials_fitted) << i;
  }
}

// Samples are divided down to floats, so -32768 arrives as -1.0. An unknown code "xx" as the fixed
// language and a path-like "../x" in the allowed list both throw invalid_argument.
TEST(WhisperEar, SamplesAreScaledAndLanguagesChecked) {
  auto runtime = std::make_shared<FakeWhisperRuntime>();
  WhisperEar ear(CPU, "base", runtime, {});
  runtime->clear_calls();
  const std::vector<int16_t> loud{-32768, 32767};
  ear.transcribe(loud, "es", std::nullopt);
  EXPECT_EQ(runtime->calls()[0].first_sample, -1.0f);
  EXPECT_THROW(ear.transcribe(loud, "xx", std::nullopt), std::invalid_argument);
  EXPECT_THROW(ear.transcribe(loud, std::nullopt, std::nullopt, Langs{"../x"}), std::invalid_argument);
}

}  // namespace
}  // namespace vorlang::recognition
