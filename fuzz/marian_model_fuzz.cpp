// A translation model folder whose "model.bin" is the input, beside a shared vocabulary of the
// seed model's size (64 tokens, "</s>" first). A model that loads must also translate: a header
// that disagrees with its tensors has to fail the load, not the first translation.
#include <fstream>

#include "fuzz/fuzz_input.h"
#include "inference/marian/translator.h"

namespace {

void write_vocabulary() {
  std::ofstream out(fuzz::scratch_dir() / "shared_vocabulary.json");
  out << R"(["</s>","<unk>")";
  for (int i = 2; i < 64; ++i) out << ",\"t" << i << '"';
  out << "]";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool vocabulary_written = (write_vocabulary(), true);
  (void)vocabulary_written;
  fuzz::write_input(data, size, "model.bin");
  try {
    auto translator = inference::marian::load_translator(fuzz::scratch_dir(), {.intra_threads = 1});
    translator->translate_batch({{"t2", "t3"}}, {.beam_size = 2, .max_decoding_length = 4});
  } catch (const inference::marian::TranslatorError&) {
  }
  return 0;
}
