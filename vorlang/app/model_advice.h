// What a first start without models tells the user: which models are missing, where they go and
// the exact command that fetches them.
//
//   MissingModels missing{.translation = true, .recognition = !parakeet_present};
//   std::string text = vorlang::model_advice(missing, module.USER_MODELS,
//                                            vorlang::fetch_command(fetchery_path(module.HERE), module.DATA, true));
#pragma once

#include <filesystem>
#include <string>

#include "platforms/platform.h"

namespace vorlang {

struct MissingModels {
  bool translation = false;  // the Spanish–English pair, both ways
  bool recognition = false;  // the Parakeet speech model
};

// The setup step for the models folder of `data`, as this system has it: on Windows the setup
// script beside the program; elsewhere the setup command with the data folder set, for a POSIX
// shell, where `parakeet` adds the speech model.
std::string fetch_command(const std::filesystem::path& fetchery, const std::filesystem::path& data, bool parakeet,
                          platforms::Platform platform = platforms::PLATFORM);

// "Missing in <models>: ... Fetch them with: <command> — then start rirazozadez again.", or ""
// when nothing is missing.
std::string model_advice(const MissingModels& missing, const std::filesystem::path& models, const std::string& command);

// The setup command beside the program, else in the build tree's own folder for it, else the bare
// name for the search path.
std::filesystem::path fetchery_path(const std::filesystem::path& here);

// A text joined to its advice by one space; the text alone when there is no advice.
std::string with_advice(const std::string& text, const std::string& advice);

}  // namespace vorlang
