/*
 * Derives the application's paths from the launcher's own executable and chooses the user's data
 * folder, with the refusal check that matches that choice. layout_for fixes bundle, res and host
 * once; data_folder, names_data_folder and data_folder_refusal all treat a set but empty variable
 * as unset, and data_folder_refusal calls data_folder so the folder it checks is the one the
 * launcher uses.
 */
#include "launcher/layout.h"

namespace launcher {
namespace fs = std::filesystem;

Layout layout_for(const fs::path& own_path, platforms::Platform platform) {
  Layout layout;
  const bool windows = platform == platforms::Platform::windows;
  if (platform == platforms::Platform::mac) {
    // On macOS the executable sits in "<bundle>/Contents/MacOS", so two parents give "Contents":
    // "/A/T.app/Contents/MacOS/T" gives contents "/A/T.app/Contents", bundle "/A/T.app" and res
    // "/A/T.app/Contents/Resources".
    fs::path contents = own_path.parent_path().parent_path();
    layout.bundle = contents.parent_path();
    layout.res = contents / "Resources";
  } else {
    // bundle stays empty here, which holding_folders takes as the sign of a non-macOS layout.
    layout.res = own_path.parent_path();
  }
  layout.host = layout.res / "app" / (windows ? "rirazozadez.exe" : "rirazozadez");
  return layout;
}

std::vector<fs::path> Layout::holding_folders() const {
  if (bundle.empty()) return {res};
  return {bundle, bundle / "Contents", bundle / "Contents" / "MacOS", res};
}

fs::path data_folder(const std::optional<std::string>& data_variable, const std::optional<std::string>& home,
                     const Layout& layout, platforms::Platform platform) {
  if (data_variable && !data_variable->empty()) return *data_variable;
  // The host's parent is "res/app", the program's own folder.
  if (platform != platforms::Platform::mac) return layout.host.parent_path();
  return fs::path(home ? *home : "/tmp") / "Library" / "Application Support" / "Talvero";
}

bool names_data_folder(const std::optional<std::string>& data_variable, platforms::Platform platform) {
  return (data_variable && !data_variable->empty()) || platform == platforms::Platform::mac;
}

std::string data_folder_refusal(const std::optional<std::string>& data_variable, const std::optional<std::string>& home,
                                const Layout& layout, platforms::Platform platform, const std::vector<fs::path>& used,
                                const std::vector<fs::path>& recordings) {
  // With the variable set, its value is checked as written, with HOME for context, rather than the
  // resolved folder.
  if (data_variable && !data_variable->empty())
    return platforms::data_dir_refusal(*data_variable, home.value_or(""), platforms::PROGRAM_KEEPS, used, recordings);
  // Otherwise the folder data_folder picks is checked, tagged with the branch that chose it: the
  // default folder on macOS, the program's own folder elsewhere.
  const platforms::DataFolderFrom from = platform == platforms::Platform::mac
                                             ? platforms::DataFolderFrom::default_folder
                                             : platforms::DataFolderFrom::program_folder;
  return platforms::shared_data_dir_refusal(data_folder(data_variable, home, layout, platform), from,
                                            platforms::PROGRAM_KEEPS, used, recordings);
}

}  // namespace launcher
