// The one download routine of the module: every installer downloads through it.
//
//   fetchery::fetch(context.settings, context.settings.speaker_url(), models / "speaker.onnx");
#pragma once

#include <filesystem>
#include <string>

#include "fetchery/catalogue.h"

namespace fetchery {

// Stores the body of `url` in `dest`, whose folder must exist. Prints "  downloading <last part
// of url> ..." first, reports progress to PROGRESS under the file name of `dest`, and replaces
// `dest` only once the whole body has arrived. Every failure is raised unchanged
// (support::DownloadError for the transfer; what the hook raises).
// The certificate authorities trusted are those of `settings`.
void fetch(const Settings& settings, const std::string& url, const std::filesystem::path& dest);
// The same with the program's settings.
void fetch(const std::string& url, const std::filesystem::path& dest);

}  // namespace fetchery
