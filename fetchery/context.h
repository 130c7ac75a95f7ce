// What every installer of the module works with, passed in by its caller: where models go and
// come from, and the converter of OPUS-MT archives. The program's own context is built once from
// the process (program folder, DIZAVERUDIZ_OVOD, the converter this build has); an engine or a
// test builds its own and hands it to each call.
//
//   fetchery::Context context{fetchery::settings_for(here, data_dir), fetchery::built_in_opus_converter()};
//   fetchery::pair(context, "de-en");
#pragma once

#include <filesystem>
#include <functional>

#include "fetchery/catalogue.h"

namespace fetchery {

// Converts an unpacked OPUS-MT archive folder into a pair folder ("model.bin" with 8-bit
// weights, its vocabularies), replacing the output folder. Empty: this build has none.
using OpusConverter =
    std::function<void(const std::filesystem::path& archive_dir, const std::filesystem::path& out_dir)>;

// The converter this build has (empty when it has none).
OpusConverter built_in_opus_converter();

struct Context {
  Settings settings;
  OpusConverter converter;
};

// The context of the running program: default_settings() and the built-in converter.
const Context& program_context();

}  // namespace fetchery
