#include "inference/whisper/tests/test_models.h"

#include <random>
#include <stdexcept>

#include "support/process.h"
#include "support/testing/temp_dir.h"

namespace inference::whisper::testing {

void make_model(const std::filesystem::path& path, const std::vector<std::string>& args) {
  std::vector<std::string> argv{"/usr/bin/python3", WHISPER_MODEL_SCRIPT, path.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  const auto result = support::run_process(argv, {.timeout = std::chrono::seconds(120)});
  if (result.exit_code != 0) throw std::runtime_error("make_ggml_model.py failed: " + result.err);
}

const std::filesystem::path& tiny_model() {
  static support::testing::TempDir dir;
  static const std::filesystem::path path = [] {
    const auto file = dir / "tiny.bin";
    make_model(file);
    return file;
  }();
  return path;
}

std::vector<float> noise(double seconds) {
  std::mt19937 random(7);
  std::normal_distribution<float> sample(0.0f, 0.1f);
  std::vector<float> audio(size_t(seconds * 16000));
  for (auto& value : audio) value = sample(random);
  return audio;
}

}  // namespace inference::whisper::testing
