// Whisper size names ("tiny" ... "large-v3-turbo") and the model hub's ggml files for them.
#pragma once

#include <string>
#include <vector>

namespace inference::whisper {

// The hub repository that holds the ggml files.
inline constexpr const char* HUB_REPO = "ggerganov/whisper.cpp";

// The hub file for a size name: the 8-bit quantised file where the hub has one, else the
// 16-bit file. Also accepts the short names "large" (large-v3) and "turbo" (large-v3-turbo).
// Throws UnknownModel for any other name, so a name never forms an arbitrary path.
std::string hub_file_name(const std::string& size_name);

// Every size name that hub_file_name accepts, aliases excluded.
std::vector<std::string> size_names();

}  // namespace inference::whisper
