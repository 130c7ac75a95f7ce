// One model shared by several threads: decodes take turns on its whisper.cpp states.
#include <gtest/gtest.h>

#include <thread>

#include "inference/whisper/model.h"
#include "inference/whisper/tests/test_models.h"
#include "support/thread.h"

namespace inference::whisper {
namespace {

TEST(WhisperModelThreads, DecodesFromSeveralThreadsOneAtATime) {
  const auto model = Model::load(testing::tiny_model(), {.threads = 2});
  std::vector<Transcription> results(3);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < results.size(); ++i) {
    threads.push_back(support::start_thread("decode-" + std::to_string(i), [&, i] {
      results[i] = model->transcribe(testing::noise(1.0), {.language = "en", .temperature = 0.0f, .max_tokens = 3});
    }));
  }
  for (auto& thread : threads) thread.join();
  for (const auto& result : results) {
    ASSERT_FALSE(result.segments.empty());
    EXPECT_EQ(result.segments.front().text, results.front().segments.front().text);
  }
}

TEST(WhisperModelThreads, WholeAndFittedDecodesFromSeveralThreads) {
  // One thread per decode: ggml's sums, and so the last digits, depend on how many share them.
  const auto model = Model::load(testing::tiny_model(), {.threads = 1});
  std::vector<Transcription> results(4);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < results.size(); ++i) {
    threads.push_back(support::start_thread("decode-" + std::to_string(i), [&, i] {
      const TranscribeOptions options{
          .language = "en", .temperature = 0.0f, .max_tokens = 3, .fit_audio_context = i % 2 == 1};
      results[i] = model->transcribe(testing::noise(1.0), options);
    }));
  }
  for (auto& thread : threads) thread.join();
  for (size_t i = 2; i < results.size(); ++i) testing::expect_same_transcription(results[i], results[i - 2]);
}

}  // namespace
}  // namespace inference::whisper
