/*
 * Judges whether a model is installed by looking at names without following links. files_in_place
 * reports whether each needed name holds this account's own file, and records the first name where
 * something else stands. pair_in_place first picks the vocabulary layout, then calls it.
 */
#include "fetchery/in_place.h"

#include "support/file_handle.h"

namespace fetchery {
namespace fs = std::filesystem;

InPlace files_in_place(const fs::path& folder, const std::vector<std::string>& names,
                       const std::vector<std::string>& optional) {
  InPlace found{.complete = true};
  const auto look = [&](const std::string& name, bool needed) {
    const fs::path path = folder / name;
    if (support::own_file_at(path)) return;
    const bool stands = support::status_no_follow(path).has_value();
    // A missing optional name is fine, but anything other than an own file at any name makes the
    // set incomplete.
    if (needed || stands) found.complete = false;
    if (stands && found.stranger.empty()) {
      found.stranger = path.string() + " is " + support::what_stands_at(path) + ", not a model file";
    }
  };
  for (const std::string& name : names) look(name, true);
  for (const std::string& name : optional) look(name, false);
  return found;
}

InPlace pair_in_place(const fs::path& folder) {
  // Named as the translator reads them: the shared vocabulary when anything stands at its name,
  // else one for each side.
  const std::vector<std::string> side_vocabularies = {"source_vocabulary.json", "target_vocabulary.json"};
  std::vector<std::string> needed = {"model.bin", "source.spm", "target.spm"};
  // Anything at the shared name, even a folder, selects the shared layout; the side vocabularies
  // then only have to be own files when present.
  if (support::status_no_follow(folder / "shared_vocabulary.json")) {
    needed.push_back("shared_vocabulary.json");
    return files_in_place(folder, needed, side_vocabularies);
  }
  needed.insert(needed.end(), side_vocabularies.begin(), side_vocabularies.end());
  return files_in_place(folder, needed);
}

}  // namespace fetchery
