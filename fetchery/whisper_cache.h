// Where the setup command puts the Whisper model: the model hub client's cache folder.
#pragma once

#include <filesystem>
#include <string>

namespace fetchery {

// HF_HUB_CACHE when set; else "hf" in the data folder (DIZAVERUDIZ_OVOD) when that is set; else
// the hub's usual per-user cache (HF_HOME/hub, else ~/.cache/huggingface/hub). Empty values count
// as unset.
std::filesystem::path whisper_cache_folder(const std::string& hf_hub_cache, const std::string& data_dir,
                                           const std::string& hf_home, const std::string& home);
// The same, read from the process environment.
std::filesystem::path whisper_cache_folder();

}  // namespace fetchery
