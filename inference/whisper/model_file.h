// A structural check of a ggml Whisper model file before whisper.cpp reads it. whisper.cpp
// trusts the sizes it reads, so a truncated or foreign file could make it allocate wildly or
// read past its buffers; this check walks every record against the file's length first, and
// bounds what the header's sizes imply by what the file holds. It needs no ggml: the hub client
// checks downloads with it.
//
//   auto info = inference::whisper::check_model_file(path);  // throws ModelError
//   bool any_language = info.multilingual();
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "support/file_handle.h"

namespace inference::whisper {

struct ModelFileInfo {
  int32_t n_vocab = 0;
  int32_t n_state = 0;
  int32_t n_audio_layer = 0;
  int32_t n_text_layer = 0;
  int32_t n_mels = 0;
  int32_t ftype = 0;       // weight format: 0 f32, 1 f16, 7 q8_0, ...
  int32_t n_tensors = 0;
  bool multilingual() const { return n_vocab >= 51865; }
  // Languages the model can detect (99, or 100 from large-v3 on); 1 for English-only models.
  int n_languages() const { return multilingual() ? n_vocab - 51765 - 1 : 1; }
};

// How ggml stores a tensor type: `bytes` for every `block` elements.
struct TensorTypeLayout {
  uint32_t bytes = 0;
  uint32_t block = 0;
};
// The layout of ggml tensor type number `type`; nullopt for numbers ggml retired or never used.
std::optional<TensorTypeLayout> tensor_type_layout(int32_t type);

// `path` opened for reading as a plain file of `owner`'s, without waiting. Throws ModelError
// naming the file: "not found", "cannot be read", or "<path> is a pipe, not a model file" for
// whatever else stands at the name, which is never opened for longer than a look.
support::FileHandle open_whisper_model(const std::filesystem::path& path, support::Owner owner);
// Opens `path` so and checks it. Throws ModelError naming the file and what is wrong with it.
ModelFileInfo check_model_file(const std::filesystem::path& path, support::Owner owner = support::Owner::any_account);
// Checks the open file `file` by offset (its position is left as it was); `path` names it.
ModelFileInfo check_model_file(support::FileHandle& file, const std::filesystem::path& path);

}  // namespace inference::whisper
