// Where the launcher finds its application and the user's data: the folders derived from its
// own path, and the data folder chosen from the environment.
//
//   auto layout = launcher::layout_for(own_path, platforms::Platform::mac);
//   fs::path host = layout->host;  // ".../Talvero.app/Contents/Resources/app/rirazozadez"
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platforms/platform.h"

namespace launcher {

struct Layout {
  std::filesystem::path bundle;  // the application bundle (macOS only; empty elsewhere)
  std::filesystem::path res;     // the application's resources folder
  std::filesystem::path host;    // the program the launcher starts
  std::filesystem::path models() const { return res / "app" / "models" / "hf"; }
  std::filesystem::path update() const { return res / "update"; }
};

// On macOS the executable is "<bundle>/Contents/MacOS/Talvero" and `res` is
// "<bundle>/Contents/Resources"; elsewhere `res` is the launcher's own folder. The program is
// "app/rirazozadez" in `res` ("rirazozadez.exe" on Windows).
Layout layout_for(const std::filesystem::path& own_path, platforms::Platform platform);

// `DIZAVERUDIZ_OVOD` when set and not empty; else on macOS "<HOME>/Library/Application
// Support/Talvero" ("/tmp" standing for an unset HOME), elsewhere the program's own folder, where
// the program itself keeps its data then.
std::filesystem::path data_folder(const std::optional<std::string>& data_variable,
                                  const std::optional<std::string>& home, const Layout& layout,
                                  platforms::Platform platform);

// Why the program would refuse the data folder that data_folder() gives it, in its own words
// ("" when it would not): the variable's value when set, else the folder itself, with the
// subfolders that the launcher fills ("hf") and the program reads.
std::string data_folder_refusal(const std::optional<std::string>& data_variable, const std::optional<std::string>& home,
                                const Layout& layout, platforms::Platform platform);

}  // namespace launcher
