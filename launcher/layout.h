// Where the launcher finds its application and the user's data: the folders derived from its
// own path, and the data folder chosen from the environment.
//
//   auto layout = launcher::layout_for(own_path, platforms::Platform::mac);
//   fs::path host = layout->host;  // ".../Talvero.app/Contents/Resources/app/rirazozadez"
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platforms/platform.h"

namespace launcher {

struct Layout {
  std::filesystem::path bundle;  // the application bundle (macOS only; empty elsewhere)
  std::filesystem::path res;     // the application's resources folder
  std::filesystem::path host;    // the program the launcher starts
  std::filesystem::path app() const { return res / "app"; }
  std::filesystem::path models() const { return app() / "models" / "hf"; }
  std::filesystem::path update() const { return res / "update"; }
  // The folders that hold the launcher and the resources folder: the bundle, its "Contents",
  // "Contents/MacOS" and `res` on macOS; `res`, the launcher's own folder, elsewhere.
  std::vector<std::filesystem::path> holding_folders() const;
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

// Whether the program must be told its data folder through `DIZAVERUDIZ_OVOD`: false when the
// folder is the program's own, which it takes by itself and names as its own when it refuses it.
bool names_data_folder(const std::optional<std::string>& data_variable, platforms::Platform platform);

// Why the program would refuse the data folder that data_folder() gives it, in its own words
// ("" when it would not): the variable's value when set, else the folder itself, with the
// subfolders that the launcher fills ("hf") and the program reads, and the folders it will use
// (`used`: the model cache; `recordings`: the recordings folder; made absolute against the data
// folder, where the program runs).
std::string data_folder_refusal(const std::optional<std::string>& data_variable, const std::optional<std::string>& home,
                                const Layout& layout, platforms::Platform platform,
                                const std::vector<std::filesystem::path>& used = {},
                                const std::vector<std::filesystem::path>& recordings = {});

}  // namespace launcher
