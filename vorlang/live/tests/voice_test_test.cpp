/*
 * Checks which message VoiceTest::start returns and which sentence it speaks, using a voice that
 * records its texts and a play hook that records the device. A second test sets fake_out and
 * checks that the sound is written to a WAV file instead of being played.
 */
#include "vorlang/live/voice_test.h"

#include <gtest/gtest.h>

#include <mutex>

#include "support/files.h"
#include "support/testing/temp_dir.h"
#include "vorlang/live/testing/fake_host.h"

namespace vorlang::live {
namespace {

// Speaks by recording the text; the sound is a tenth of a second of a half-scale square.
class RecordingVoice : public platforms::Voice {
 public:
  // 1600 samples at 16000 Hz make the tenth of a second. Sample 0 is -0.5, and the WAV test reads
  // that sample's bytes.
  platforms::Spoken generate(const std::string& text, int, double) override {
    std::lock_guard lock(lock_);
    texts.push_back(text);
    std::vector<float> s(1600);
    for (std::size_t i = 0; i < s.size(); ++i) s[i] = i % 2 ? 0.5f : -0.5f;
    return {s, 16000};
  }
  std::mutex lock_;
  std::vector<std::string> texts;
};

struct Rig {
  std::shared_ptr<RecordingVoice> voice = std::make_shared<RecordingVoice>();
  std::vector<std::string> played;  // devices, written only by the test thread's runner
  VoiceTestHooks hooks() {
    VoiceTestHooks h;
    h.voice = [this](const std::string& lang) -> std::shared_ptr<platforms::Voice> {
      // "ja" is a language with no voice: the hook throws the user's text, and start returns that
      // text as its answer.
      if (lang == "ja") throw std::runtime_error("Add a Japanese voice in the system settings.");
      return voice;
    };
    h.play = [this](const platforms::Spoken&, const std::string& device) { played.push_back(device); };
    return h;
  }
};

TEST(VoiceTest, PicksTheSentenceAndTheAnswer) {
  auto ready = std::make_shared<testing::FakeTranslator>();
  auto missing = std::make_shared<testing::FakeTranslator>();
  missing->ready_now = false;
  struct Case {
    const char* name;
    std::string lang;
    bool call;
    std::shared_ptr<Translator> tr;
    std::string answer;
    std::string spoken;  // "" when nothing is spoken
  };
  // A running call is refused even before the voice is looked up. "es" has a built-in sentence and
  // needs no translator. "ru" has none, so the ready fake's "ru:"-prefixed output is spoken. A
  // translator that is not ready leaves the English sentence.
  const Case cases[] = {
      {"during a call", "ja", true, ready, "Test it when no call is on: the microphones would hear it.", ""},
      {"no voice", "ja", false, ready, "Add a Japanese voice in the system settings.", ""},
      {"built-in sentence", "es", false, nullptr, "", "As\u00ed se escuchar\u00e1n las traducciones aqu\u00ed."},
      {"translated sentence", "ru", false, ready, "", "ru:This is how translations will sound here."},
      {"model missing: English", "ru", false, missing, "", "This is how translations will sound here."},
      {"not a language code", "../x", false, ready, "No voice for ../x.", ""},
      {"no language", "", false, ready, "Choose a language for this output, then test its voice.", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    VoiceTest test(rig.hooks());
    EXPECT_EQ(test.start("Speakers", c.lang, c.call, c.tr), c.answer);
    // finish waits for the runner, so texts and played are complete before they are read.
    test.finish();
    if (c.spoken.empty()) {
      EXPECT_TRUE(rig.voice->texts.empty());
    } else {
      EXPECT_EQ(rig.voice->texts, std::vector<std::string>{c.spoken});
      EXPECT_EQ(rig.played, std::vector<std::string>{"Speakers"});
    }
  }
}

TEST(VoiceTest, TestOutputGoesToAWavFile) {
  support::testing::TempDir dir;
  Rig rig;
  VoiceTestHooks hooks = rig.hooks();
  hooks.fake_out = dir.path();
  VoiceTest test(hooks);
  EXPECT_EQ(test.start("", "uk", false, nullptr), "");
  test.finish();
  EXPECT_TRUE(rig.played.empty());
  const std::string wav = support::read_file(dir / "test-uk.wav").value_or("");
  // The test expects a 44-byte header followed by 1600 samples of two bytes each, 3200 bytes in
  // all.
  ASSERT_EQ(wav.size(), 44u + 3200u);
  EXPECT_EQ(static_cast<unsigned char>(wav[44]), 0x01);  // -0.5 * 32767 = -16383 = 0xC001
  EXPECT_EQ(static_cast<unsigned char>(wav[45]), 0xC0);
}

}  // namespace
}  // namespace vorlang::live
