// The spoken call replayed through the real runtimes on generated models: a tiny random-weight
// Whisper recogniser and a tiny random-weight Marian translator, inline on the worker. The
// words are noise; the path is the product's.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "inference/marian/convert.h"
#include "inference/marian/testing/test_archive.h"
#include "support/files.h"
#include "support/testing/eventually.h"
#include "support/testing/log_capture.h"
#include "support/testing/temp_dir.h"
#include "vorlang/audio/dsp/wav.h"
#include "vorlang/audio/replay_source.h"
#include "vorlang/live/live_pipeline.h"
#include "vorlang/live/testing/fake_host.h"
#include "vorlang/live/testing/runtime_host.h"
#include "vorlang/live/testing/spoken_call.h"
#include "vorlang/recognition/whisper_ear.h"
#include "vorlang/recognition/whisper_runtime.h"
#include "vorlang/translation/local_mt.h"
#include "vorlang/translation/pair_runtime.h"

namespace vorlang::live {
namespace {

// The real runtime, with the generated model standing in the cache for every name.
class GeneratedModelRuntime final : public recognition::WhisperRuntime {
 public:
  std::filesystem::path cached(const std::string&) const override { return ENGINE_WHISPER_MODEL; }
  std::filesystem::path fetch(const std::string&) const override { throw std::runtime_error("no network here"); }
  std::unique_ptr<recognition::WhisperModel> load(const std::filesystem::path& file,
                                                  const recognition::WhisperPlacement& where) const override {
    return real_->load(file, where);
  }

 private:
  support::testing::TempDir cache_;
  std::shared_ptr<const recognition::WhisperRuntime> real_ =
      recognition::ggml_whisper_runtime(cache_.path(), 4, {}, support::Owner::any_account);
};

// The generated model behind a runtime whose partial transcripts (the decodes that can be
// stopped) each wait for their phrase's end first: every partial that way is stopped by it, as a
// slow partial is in a real call.
class PartialsWaitForTheirStop final : public recognition::WhisperRuntime {
 public:
  std::filesystem::path cached(const std::string& name) const override { return real_.cached(name); }
  std::filesystem::path fetch(const std::string& name) const override { return real_.fetch(name); }
  std::unique_ptr<recognition::WhisperModel> load(const std::filesystem::path& file,
                                                  const recognition::WhisperPlacement& where) const override {
    return std::make_unique<Waiting>(real_.load(file, where), stopped_, under_way_);
  }
  int stopped() const { return stopped_; }
  bool partial_under_way() const { return under_way_ > 0; }

 private:
  class Waiting final : public recognition::WhisperModel {
   public:
    Waiting(std::unique_ptr<recognition::WhisperModel> real, std::atomic<int>& stopped, std::atomic<int>& under_way)
        : real_(std::move(real)), stopped_(stopped), under_way_(under_way) {}
    recognition::WhisperDecoded decode(std::span<const float> pcm,
                                       const recognition::WhisperDecode& options) const override {
      if (!options.stop.stop_possible()) return real_->decode(pcm, options);
      // A phrase whose end never comes (too little speech) lets its partial go on after a while.
      ++under_way_;
      if (support::testing::eventually([&] { return options.stop.stop_requested(); }, std::chrono::seconds(60)))
        ++stopped_;
      auto result = real_->decode(pcm, options);
      --under_way_;
      return result;
    }

   private:
    std::unique_ptr<recognition::WhisperModel> real_;
    std::atomic<int>& stopped_;
    std::atomic<int>& under_way_;
  };

  GeneratedModelRuntime real_;
  mutable std::atomic<int> stopped_{0};
  mutable std::atomic<int> under_way_{0};
};

TEST(ReplayOnRuntimes, TheSpokenCallGoesThroughWhisperAndMarian) {
  support::testing::TempDir dir;
  const auto wav = testing::spoken_call(
      dir, {{"en", "Good morning, I would like to book a table."}, {"es+f3", "Buenos días, para cuántas personas."}});
  if (!wav) GTEST_SKIP() << "espeak-ng is not installed";
  inference::marian::testing::make_archive(dir / "archive");
  for (const char* pair : {"es-en", "en-es"})
    inference::marian::convert_opus_mt(dir / "archive", dir / "models" / pair);
  LocalMTOptions options;
  options.folder = [models = dir / "models"](const std::string& p) { return models / p; };
  options.runtime = marian_runtime();
  options.cpu_threads = 2;
  auto mt = std::make_shared<LocalMT>(nullptr, std::move(options));
  auto ear = std::make_shared<recognition::WhisperEar>(CPU, "tiny", std::make_shared<GeneratedModelRuntime>(),
                                                       recognition::WhisperEarOptions{.cpus = 4});

  testing::RuntimeHost host(ear, mt);
  host.dir = dir / "calls";
  auto pipeline = std::make_shared<LivePipeline>(host);
  host.calls = &pipeline->calls();
  pipeline->run(*wav);

  EXPECT_TRUE(pipeline->control().stop_requested());
  const auto ends = testing::phrase_ends(host.events());
  EXPECT_FALSE(ends.pending.empty());
  EXPECT_EQ(ends.pending, ends.ended);
  EXPECT_FALSE(ends.lines.empty());
  // Each line came back with its translation (or the translator's error) from the runtime.
  for (const auto& [seq, line] : ends.lines)
    EXPECT_TRUE(line["translation"] != "" || line["error"] != "") << line.dump();
  const auto call = pipeline->calls().current();
  pipeline->calls().end();
  const std::string transcript = support::read_file(call->txt_path()).value_or("");
  for (const auto& [seq, line] : ends.lines)
    EXPECT_NE(transcript.find(line["text"].get<std::string>()), std::string::npos) << transcript;
  pipeline->shutdown();
}

// A partial transcript that its phrase's end stops is no failure: whisper.cpp's report of the
// stopped decode stays out of the log, which holds no error for the whole call. The call comes
// as a microphone delivers it, a block at a time, each once the pipeline has taken the one
// before and its worker is idle or inside a partial (which the phrase's end then stops): a
// partial that falls due is under way before its phrase can end, however busy the machine.
TEST(ReplayOnRuntimes, StoppedPartialsLogNoError) {
  support::testing::TempDir dir;
  const auto wav = testing::spoken_call(
      dir, {{"en", "Good morning, I would like to book a table."}, {"es+f3", "Buenos días, para cuántas personas."}});
  if (!wav) GTEST_SKIP() << "espeak-ng is not installed";
  support::testing::LogCapture log(support::log::Level::Info);
  auto runtime = std::make_shared<PartialsWaitForTheirStop>();
  auto ear = std::make_shared<recognition::WhisperEar>(CPU, "tiny", runtime, recognition::WhisperEarOptions{.cpus = 4});
  ASSERT_TRUE(ear->partials());
  testing::RuntimeHost host(ear, nullptr);
  host.dir = dir / "calls";
  auto pipeline = std::make_shared<LivePipeline>(host);
  host.calls = &pipeline->calls();
  std::thread main_loop([&] { pipeline->run(); });
  ASSERT_TRUE(support::testing::eventually(
      [&] { return host.made_sources().size() == 1 && pipeline->inputs().current().size() == 1; },
      std::chrono::seconds(60)));
  pipeline->calls().start();
  const auto microphone = host.made_sources()[0];
  FrameQueue call;
  put_replay_blocks(call, decode_file(*wav, MIC_RATE), MIC_RATE);
  const auto settled = [&] {
    return microphone->frames()->size() == 0 &&
           (runtime->partial_under_way() || (pipeline->worker().behind() == 0 && pipeline->worker().unfinished() == 0));
  };
  while (auto block = call.try_get()) {
    microphone->frames()->put(std::move(*block));
    ASSERT_TRUE(support::testing::eventually(settled, std::chrono::seconds(60)));
  }
  ASSERT_TRUE(
      support::testing::eventually([&] { return pipeline->worker().unfinished() == 0; }, std::chrono::seconds(60)));
  pipeline->calls().end();
  pipeline->control().request_stop();
  main_loop.join();
  pipeline->shutdown();

  EXPECT_GT(runtime->stopped(), 0);
  EXPECT_FALSE(testing::phrase_ends(host.events()).lines.empty());
  EXPECT_EQ(log.text().find(" ERROR "), std::string::npos) << log.text();
}

}  // namespace
}  // namespace vorlang::live
