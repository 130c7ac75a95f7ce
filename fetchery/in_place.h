// Whether a model is in place, as each install step asks before it downloads: every file the
// model needs stands at its name as this account's own plain file, by a look at the names alone
// (nothing is opened, so a pipe there never holds the step). What stands at a name instead is
// told, so that the step says why it installs the model again, over it.
//
//   const fetchery::InPlace speaker = fetchery::files_in_place(models, {"speaker.onnx"});
//   if (!speaker.complete && !speaker.stranger.empty()) std::cout << "speaker: " << speaker.stranger << "\n";
//
// Thread rules: plain functions.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace fetchery {

struct InPlace {
  bool complete = false;
  // The first name that holds something other than this account's own plain file, as "<path> is
  // a pipe, not a model file"; "" when every name holds such a file or nothing.
  std::string stranger;
};

// Every one of `names` in `folder`; whatever stands at one of `optional` must be such a file too.
InPlace files_in_place(const std::filesystem::path& folder, const std::vector<std::string>& names,
                       const std::vector<std::string>& optional = {});

// A translation pair's folder: every file the translator reads, model.bin, the two SentencePiece
// models and the vocabulary (the shared one when anything stands at its name, else one for each
// side), so that a file the user removed is installed again with the pair.
InPlace pair_in_place(const std::filesystem::path& folder);

}  // namespace fetchery
