// One model shared by several threads: decodes take turns on its whisper.cpp states.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "inference/whisper/model.h"
#include "inference/whisper/tests/test_models.h"
#include "support/thread.h"

namespace inference::whisper {
namespace {

// One second of noise transcribed on `count` threads at once, the i-th with `options(i)`.
std::vector<Transcription> decode_at_once(const Model& model, size_t count,
                                          const std::function<TranscribeOptions(size_t)>& options) {
  std::vector<Transcription> results(count);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < count; ++i) {
    threads.push_back(support::start_thread(
        "decode-" + std::to_string(i), [&, i] { results[i] = model.transcribe(testing::noise(1.0), options(i)); }));
  }
  for (auto& thread : threads) thread.join();
  return results;
}

TEST(WhisperModelThreads, DecodesFromSeveralThreadsOneAtATime) {
  const auto model = Model::load(testing::tiny_model(), {.threads = 2});
  const auto results = decode_at_once(
      *model, 3, [](size_t) { return TranscribeOptions{.language = "en", .temperature = 0.0f, .max_tokens = 3}; });
  for (const auto& result : results) {
    ASSERT_FALSE(result.segments.empty());
    EXPECT_EQ(result.segments.front().text, results.front().segments.front().text);
  }
}

TEST(WhisperModelThreads, WholeAndFittedDecodesFromSeveralThreads) {
  // One thread per decode: ggml's sums, and so the last digits, depend on how many share them.
  const auto model = Model::load(testing::tiny_model(), {.threads = 1});
  const auto results = decode_at_once(*model, 4, [](size_t i) {
    return TranscribeOptions{.language = "en", .temperature = 0.0f, .max_tokens = 3, .fit_audio_context = i % 2 == 1};
  });
  for (size_t i = 2; i < results.size(); ++i) testing::expect_same_transcription(results[i], results[i - 2]);
}

}  // namespace
}  // namespace inference::whisper
