// The default level's recogniser for the live benchmark: Parakeet TDT 0.6b v3 at its real cost
// (a conformer encoder of its sizes, its decoder and joiner) and the CAM++-sized speaker model,
// random weights, made into PARAKEET_MODELS by the target engine_live_benchmark_models.
//
//   auto ear = live_bench::parakeet(2, false);
//   auto embedder = recognition::open_voice_embedder(live_bench::speaker_model(), 2);
//
// Thread rules: made on the benchmark's thread; the pipeline then uses them as the engine would.
#pragma once

#include <filesystem>
#include <memory>

#include "vorlang/recognition/parakeet_ear.h"

namespace vorlang::live_bench {

// `threads` for the encoder; partial transcripts when `partials`.
inline std::shared_ptr<recognition::ParakeetEar> parakeet(int threads, bool partials) {
  return std::make_shared<recognition::ParakeetEar>(
      std::filesystem::path(PARAKEET_MODELS) / "parakeet", recognition::open_nemo_transducer,
      recognition::ParakeetEarOptions{.threads = threads, .live_words = partials});
}

inline std::filesystem::path speaker_model() { return std::filesystem::path(PARAKEET_MODELS) / "speaker.onnx"; }

}  // namespace vorlang::live_bench
