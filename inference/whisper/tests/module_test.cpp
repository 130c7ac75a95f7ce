// Every ggml processor module of the build that this processor runs, not only the one the
// program picks, transcribes the 8-bit and the 16-bit test models as the AVX2 baseline does. A
// process loads one module for good, so each module runs in a child process started from a
// folder that holds that module alone (the module loader looks in the program's own folder first).
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "inference/common/ggml_cpu_runtime.h"
#include "support/process.h"
#include "support/testing/temp_dir.h"

namespace inference::whisper {
namespace {

const std::string BASELINE = "haswell";

// The build's modules (cmake/GgmlCpuVariants.cmake), the baseline among them.
std::vector<std::string> module_tags() {
  std::vector<std::string> tags;
  std::string_view rest = VORLANG_GGML_CPU_VARIANT_TAGS;
  for (size_t comma; (comma = rest.find(',')) != std::string_view::npos; rest.remove_prefix(comma + 1))
    tags.emplace_back(rest.substr(0, comma));
  tags.emplace_back(rest);
  return tags;
}

// The modules of the build with this processor's score of each (0: it cannot run it).
const std::map<std::string, int>& module_scores() {
  static const std::map<std::string, int> scores = [] {
    std::map<std::string, int> found;
    for (const auto& v : ggml_cpu::score_variants({ggml_cpu::search_folders().back()})) found[v.tag] = v.score;
    return found;
  }();
  return scores;
}

// The transcriptions made with module `tag` alone, from the child's JSON.
nlohmann::json transcribe_with(const std::string& tag) {
  support::testing::TempDir folder;
  const std::filesystem::path program = MODULE_TRANSCRIBER;
  const std::filesystem::path module = "libggml-cpu-" + tag + ".so";
  std::filesystem::copy_file(program, folder / program.filename());
  std::filesystem::copy_file(ggml_cpu::search_folders().back() / module, folder / module);
  const auto result = support::run_process({(folder / program.filename()).string(), "q8_spanish", "spanish"},
                                           {.timeout = std::chrono::seconds(60)});
  EXPECT_EQ(result.exit_code, 0) << "module " << tag << " (a signal gives -1): " << result.err;
  if (result.exit_code != 0) return {};
  return nlohmann::json::parse(result.out);
}

const nlohmann::json& baseline() {
  static const nlohmann::json result = transcribe_with(BASELINE);
  return result;
}

// Same language and texts; probabilities and scores as close as sums taken in another order give.
void expect_agreement(const nlohmann::json& got, const nlohmann::json& expected) {
  EXPECT_EQ(got["language"], expected["language"]);
  EXPECT_NEAR(got["probability"].get<double>(), expected["probability"].get<double>(), 1e-3);
  // Listed most probable first: languages about as probable as each other may swap places.
  std::map<std::string, double> languages;
  for (const auto& p : expected["languages"]) languages[p[0]] = p[1];
  ASSERT_EQ(got["languages"].size(), languages.size());
  for (const auto& p : got["languages"]) {
    ASSERT_TRUE(languages.contains(p[0])) << p[0];
    EXPECT_NEAR(p[1].get<double>(), languages[p[0]], 1e-3) << p[0];
  }
  ASSERT_EQ(got["segments"].size(), expected["segments"].size());
  for (size_t i = 0; i < got["segments"].size(); ++i) {
    const auto &g = got["segments"][i], &e = expected["segments"][i];
    EXPECT_EQ(g["text"], e["text"]) << i;
    EXPECT_NEAR(g["avg_logprob"].get<double>(), e["avg_logprob"].get<double>(), 1e-2) << i;
    EXPECT_NEAR(g["no_speech_prob"].get<double>(), e["no_speech_prob"].get<double>(), 1e-3) << i;
  }
}

class WhisperModuleTest : public ::testing::TestWithParam<std::string> {};

TEST_P(WhisperModuleTest, TranscribesBothWeightKindsAsTheBaselineDoes) {
  const std::string& tag = GetParam();
  const auto score = module_scores().find(tag);
  ASSERT_NE(score, module_scores().end()) << "the build has no module " << tag;
  if (score->second == 0) GTEST_SKIP() << "this processor does not run the ggml module " << tag;
  const nlohmann::json got = transcribe_with(tag);
  ASSERT_FALSE(got.is_null());
  EXPECT_EQ(got["module"], tag);
  ASSERT_FALSE(baseline().is_null());
  for (const char* model : {"q8_spanish", "spanish"}) {
    SCOPED_TRACE(model);
    ASSERT_TRUE(got["models"].contains(model));
    expect_agreement(got["models"][model], baseline()["models"][model]);
  }
}

INSTANTIATE_TEST_SUITE_P(Modules, WhisperModuleTest, ::testing::ValuesIn(module_tags()),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace inference::whisper
