// How start-up builds the translators with the program's own runtime, model setup and settings.
//
//   auto local = std::make_shared<LocalMT>(glossary, local_mt_options());
//   auto claude = std::make_shared<ClaudeMT>(claude_options(keys.anthropic));
#pragma once

#include "vorlang/translation/claude_mt.h"
#include "vorlang/translation/local_mt.h"

namespace vorlang {

// Installs pairs with the model setup module (fetchery).
std::shared_ptr<PairInstaller> fetchery_installer();

// Pair folders found by the module's model rule, the Marian runtime, fetchery's installer and the
// environment's device and thread settings. Needs the loaded module.
LocalMTOptions local_mt_options();

// The key, the model id from the environment and the module's prompts. Needs the loaded module.
ClaudeOptions claude_options(const std::string& key);

}  // namespace vorlang
