// The child of the ggml module tests (module_test.cpp): transcribes the same noise with each
// Whisper test model named on its command line, on the ggml processor module that the folder it
// runs from holds, and prints the module's tag and every transcription as one JSON object.
//
//   whisper_module_transcriber q8 tiny
//   {"module":"haswell","models":{"q8":{...},"tiny":{...}}}
//
// One thread; any error goes to standard error with exit status 1.
#include <exception>
#include <iostream>

#include <nlohmann/json.hpp>

#include "inference/common/ggml_cpu_runtime.h"
#include "inference/whisper/model.h"
#include "inference/whisper/tests/test_models.h"

namespace {

nlohmann::json transcribe(const std::string& name) {
  using namespace inference::whisper;
  const auto model = Model::load(testing::built_model(name), {.threads = 1});
  // Detection first, then a short greedy decode: both the encoder and the decoder run.
  const Transcription t = model->transcribe(testing::noise(1.0), {.temperature = 0.0f, .max_tokens = 4});
  nlohmann::json out{{"language", t.info.language}, {"probability", t.info.language_probability}};
  for (const auto& p : t.info.all_language_probs) out["languages"].push_back({p.language, p.probability});
  for (const auto& s : t.segments)
    out["segments"].push_back({{"text", s.text}, {"avg_logprob", s.avg_logprob}, {"no_speech_prob", s.no_speech_prob}});
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    nlohmann::json out{{"module", inference::ggml_cpu::require()}};
    for (int i = 1; i < argc; ++i) out["models"][argv[i]] = transcribe(argv[i]);
    std::cout << out.dump() << "\n";
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "whisper_module_transcriber: " << e.what() << "\n";
    return 1;
  }
}
