// A voice folder for tests (sonatel/testing/voice_files.h: the catalogue's three file names in
// <dir>/models/voices/<lang>, a configuration written from JSON) and a fake model that records
// every run and answers with what the test scripts.
//
//   auto log = std::make_shared<testing::FakeModelLog>();
//   testing::write_voice(dir / "models/voices/uk", testing::small_config());
//   CharVoice voice(catalogue, "uk", std::nullopt, testing::fake_loader(log));  // log->runs fill up
#pragma once

#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sonatel/catalogue.h"
#include "sonatel/testing/voice_files.h"
#include "sonatel/voice_model.h"
#include "support/testing/temp_dir.h"

namespace sonatel::testing {

struct Run {
  std::vector<inference::onnx::NamedTensor> inputs;
};

// Shared between a test and the fake models it hands out.
struct FakeModelLog {
  std::mutex lock;
  std::vector<std::string> input_names{"input", "input_lengths", "scales", "sid"};
  std::vector<Run> runs;
  std::deque<std::vector<float>> outputs;  // answered in turn; then the ids as floats
  std::filesystem::path loaded;
  int threads = 0;
  int loads = 0;
};

class FakeModel : public VoiceModel {
 public:
  explicit FakeModel(std::shared_ptr<FakeModelLog> log) : log_(std::move(log)) {}
  std::vector<std::string> input_names() const override { return log_->input_names; }
  std::vector<float> run_first(const std::vector<inference::onnx::NamedTensor>& inputs) override {
    std::lock_guard lock(log_->lock);
    log_->runs.push_back({inputs});
    if (!log_->outputs.empty()) {
      auto out = log_->outputs.front();
      log_->outputs.pop_front();
      return out;
    }
    const auto& ids = std::get<std::vector<int64_t>>(inputs[0].tensor.values);
    return std::vector<float>(ids.begin(), ids.end());
  }

 private:
  std::shared_ptr<FakeModelLog> log_;
};

inline VoiceModelLoader fake_loader(std::shared_ptr<FakeModelLog> log) {
  return [log](const std::filesystem::path& model, int threads) {
    {
      std::lock_guard lock(log->lock);
      log->loaded = model;
      log->threads = threads;
      ++log->loads;
    }
    return std::make_unique<FakeModel>(log);
  };
}

}  // namespace sonatel::testing
