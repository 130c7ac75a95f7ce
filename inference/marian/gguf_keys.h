// A walk over a GGUF file's keys and tensor records before ggml reads it. ggml's reader ends the
// process on some damaged files (an empty key, a tensor dimension of 0, an alignment of the wrong
// type, tensors whose sizes add up to more memory than it can have) instead of failing, so a
// model file is first walked here, within the file's size, and refused with TranslatorError when
// the walk finds anything ggml would not read back safely: every tensor's size, as its shape and
// type imply it, is worked out without overflow and must lie within the file.
//
//   inference::marian::check_gguf_keys(model, folder / "model.bin");  // throws TranslatorError
#pragma once

#include <filesystem>

#include "support/file_handle.h"

namespace inference::marian {

// Walks the open file `file` by offset (its position is left as it was); `path` names it in errors.
void check_gguf_keys(support::FileHandle& file, const std::filesystem::path& path);

}  // namespace inference::marian
