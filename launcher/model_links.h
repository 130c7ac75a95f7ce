// Links the Whisper models shipped inside the application into the user's model cache, so the
// program finds them where it keeps downloaded ones.
//
//   launcher::link_shipped_models(layout.models(), inference::whisper::cache_dir("", data, "", ""));
#pragma once

#include <filesystem>

namespace launcher {

// Creates `cache` (with its parents), then for each "models--*" entry of `shipped`: a link to
// it in `cache` when nothing is there; a link that names something else is replaced; anything
// that is not a link (a model the user downloaded) is left alone. Errors are ignored.
void link_shipped_models(const std::filesystem::path& shipped, const std::filesystem::path& cache);

}  // namespace launcher
