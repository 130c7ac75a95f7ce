// The recognisers built from the loaded program module's values, as the engine builds them.
#include <gtest/gtest.h>

#include "support/testing/temp_dir.h"
#include "vorlang/config/module.h"
#include "vorlang/config/prompts.h"
#include "vorlang/recognition/gemini_ear.h"
#include "vorlang/recognition/make_ear.h"
#include "vorlang/recognition/speakers.h"
#include "vorlang/recognition/tests/generated_models.h"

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

}  // namespace
}  // namespace vorlang::recognition
