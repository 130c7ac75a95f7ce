// Conversion of an unpacked OPUS-MT (Marian) archive folder into a translation pair folder:
// "model.bin" (GGUF with the configuration and 8-bit weights), the vocabulary files and copies of
// "source.spm" and "target.spm".
#pragma once

#include <filesystem>

#include "inference/marian/errors.h"

namespace inference::marian {

// Converts `archive_dir` into `out_dir`. An existing `out_dir` is replaced, and only once the new
// folder is complete: the output is written into a staging folder beside it and renamed into place,
// so a failure never leaves a "model.bin" behind. Throws ConvertError.
void convert_opus_mt(const std::filesystem::path& archive_dir, const std::filesystem::path& out_dir);

}  // namespace inference::marian
