// The recognisers built from the loaded program module's values, as the engine builds them.
#include <gtest/gtest.h>

#include "support/testing/fake_env.h"
#include "support/testing/https_server.h"
#include "support/testing/temp_dir.h"
#include "vorlang/config/module.h"
#include "vorlang/config/prompts.h"
#include "vorlang/recognition/gemini_ear.h"
#include "vorlang/recognition/make_ear.h"
#include "vorlang/recognition/speakers.h"
#include "vorlang/recognition/tests/generated_models.h"
#include "vorlang/recognition/whisper_runtime.h"

namespace vorlang::recognition {
namespace {

TEST(ModuleWiring, RecognisersTakeTheModulesValues) {
  support::testing::TempDir user_models, shipped;
  std::filesystem::copy(testing::onnx_models() / "tdt", user_models / "parakeet");
  Module m;
  m.USER_MODELS = user_models.path();
  m.MODELS = shipped.path();
  m.constants.ASR = "parakeet";
  m.constants.PARAKEET_THREADS = 3;
  m.constants.LIVE_WORDS = false;
  m.constants.GEMINI_MODEL = "gemini-test";
  m.constants.PHONE_SURE = 0.001;
  m.prompts = std::make_shared<Prompts>(make_prompts({}));
  install_module_for_testing(m);

  bool installed = false;
  auto ear = make_ear("large", CPU, EarBuilders::standard([&] { installed = true; }));
  EXPECT_EQ(ear->label(), "Parakeet v3 (CPU)");
  EXPECT_FALSE(ear->partials());
  EXPECT_FALSE(installed);

  const GeminiOptions gemini = GeminiOptions::from_module();
  EXPECT_EQ(GeminiEar("key", gemini).url(),
            "https://generativelanguage.googleapis.com/v1beta/models/gemini-test:generateContent");
  EXPECT_EQ(gemini.hear_prompt.rfind(DEFAULT_CONTEXT, 0), 0u);
  EXPECT_EQ(gemini.hear_schema["required"].size(), 4u);
  EXPECT_EQ(CueLimits::from_module().phone_sure, 0.001);
}

// A stand-in for the service is named by its https:// host; its certificate authority is then the
// one trusted. A plain http:// host is refused: the key would travel in clear.
TEST(ModuleWiring, TheCloudRecognisersHostCanBeAStandInOverTlsOnly) {
  struct Case {
    std::string host, ca;
    std::string url;  // "" when refused
  };
  const std::string path = "/v1beta/models/gemini-3.8-flash:generateContent";
  for (const Case& c : std::initializer_list<Case>{
           {"", "", "https://generativelanguage.googleapis.com" + path},
           {"https://127.0.0.1:4443", "/tmp/ca.pem", "https://127.0.0.1:4443" + path},
           {"https://127.0.0.1:4443/", "", "https://127.0.0.1:4443" + path},
           {"http://127.0.0.1:4443", "", ""},
           {"127.0.0.1:4443", "", ""},
       }) {
    Module m;
    m.constants.GEMINI_HOST = c.host;
    m.constants.GEMINI_CA = c.ca;
    m.prompts = std::make_shared<Prompts>(make_prompts({}));
    install_module_for_testing(m);
    if (c.url.empty()) {
      EXPECT_THROW(GeminiOptions::from_module(), GeminiError) << c.host;
      continue;
    }
    const GeminiOptions options = GeminiOptions::from_module();
    EXPECT_EQ(GeminiEar("key", options).url(), c.url);
    EXPECT_EQ(options.ca_file.value_or(""), std::filesystem::path(c.ca)) << c.host;
  }
}

// The program's own Whisper download trusts only the bundle beside the program: without it the
// hub is asked nothing; with the hub's authority in it, the hub is asked.
TEST(ModuleWiring, TheWhisperDownloadTrustsOnlyTheBundleBesideTheProgram) {
  support::testing::TempDir here, cache, site;
  support::testing::HttpsServer hub(site.path());
  support::testing::ScopedEnv endpoint("HF_ENDPOINT", ("https://" + hub.host()).c_str());
  support::testing::ScopedEnv folder("HF_HUB_CACHE", cache.path().c_str());
  Module m;
  m.HERE = here.path();
  install_module_for_testing(m);
  try {
    ggml_whisper_runtime()->fetch("base");
    ADD_FAILURE() << "fetched without the bundle";
  } catch (const std::exception& error) {
    EXPECT_NE(std::string(error.what()).find((here / "cacert.pem").string() + " is missing"), std::string::npos)
        << error.what();
  }
  EXPECT_TRUE(hub.requests().empty());
  std::filesystem::copy_file(hub.ca_file(), here / "cacert.pem");
  EXPECT_THROW(ggml_whisper_runtime()->fetch("base"), std::exception);  // the stand-in serves no model
  EXPECT_FALSE(hub.requests().empty());
}

// In the engine's recogniser slot the cloud recogniser makes no partials, counts as running on
// the processor, and refuses local transcription.
TEST(ModuleWiring, TheCloudRecogniserFillsTheLocalSlotAsACloudOne) {
  std::shared_ptr<Ear> ear = std::make_shared<GeminiEar>("key", GeminiOptions{});
  ASSERT_NE(std::dynamic_pointer_cast<CloudEar>(ear), nullptr);
  EXPECT_EQ(ear->label(), "Gemini gemini-3.8-flash");
  EXPECT_FALSE(ear->partials());
  EXPECT_FALSE(ear->on_gpu());
  EXPECT_EQ(ear->dev(), CPU);
  const std::vector<int16_t> phrase(1600, 0);
  EXPECT_THROW(ear->transcribe(phrase, std::nullopt, std::nullopt), std::logic_error);
  EXPECT_THROW(ear->quick(phrase, std::nullopt), std::logic_error);
}

}  // namespace
}  // namespace vorlang::recognition
