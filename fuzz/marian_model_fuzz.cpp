// Loading a translation model folder: the input is its "model.bin"; beside it lies a shared
// vocabulary of the seed models' size (64 tokens, "</s>" first).
#include <fstream>

#include "fuzz/fuzz_input.h"
#include "inference/marian/model.h"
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
    inference::marian::MarianModel model(fuzz::scratch_dir());
  } catch (const inference::marian::TranslatorError&) {
  }
  return 0;
}
