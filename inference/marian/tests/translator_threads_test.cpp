// Several threads translating with one loaded model at once get what one thread gets alone.
#include <gtest/gtest.h>

#include <thread>

#include "inference/marian/convert.h"
#include "inference/marian/testing/test_archive.h"
#include "inference/marian/translator.h"
#include "support/testing/temp_dir.h"
#include "support/thread.h"

namespace inference::marian {
namespace {

// A model loaded for two intra threads is translated serially, then by four threads at once, each
// writing only its own slot of parallel. Hypotheses and scores must equal the serial run exactly,
// since floats are compared with EXPECT_EQ.
TEST(TranslatorThreads, ConcurrentCallsOnOneModel) {
  support::testing::TempDir tmp;
  testing::make_archive(tmp / "src", {"--eos-bias", "7"});
  convert_opus_mt(tmp / "src", tmp / "pair");
  auto translator = load_translator(tmp / "pair", TranslatorConfig{inference::Device::cpu, 0, "int8", 2});
  const std::vector<std::vector<std::string>> batch{{"▁hola", "▁como"}, {"▁gracias"}, {"s", "u", "▁el", "▁medico"}};
  TranslationOptions options;
  options.beam_size = 4;
  options.max_decoding_length = 24;
  options.return_scores = true;
  const auto serial = translator->translate_batch(batch, options);
  std::vector<std::vector<TranslationResult>> parallel(4);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < parallel.size(); ++i)
    threads.push_back(support::start_thread("mt-test", [&, i] { parallel[i] = translator->translate_batch(batch, options); }));
  for (auto& t : threads) t.join();
  for (const auto& p : parallel) {
    ASSERT_EQ(p.size(), serial.size());
    for (size_t i = 0; i < p.size(); ++i) {
      EXPECT_EQ(p[i].hypotheses, serial[i].hypotheses);
      EXPECT_EQ(p[i].scores, serial[i].scores);
    }
  }
}

}  // namespace
}  // namespace inference::marian
