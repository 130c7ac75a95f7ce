// How start-up builds the local translator with the program's own runtime and model setup.
//
//   auto local = std::make_shared<LocalMT>(glossary, local_mt_options());
#pragma once

#include "vorlang/translation/local_mt.h"

namespace vorlang {

// Installs pairs with the model setup module (fetchery).
std::shared_ptr<PairInstaller> fetchery_installer();

// Pair folders found by the module's model rule, the Marian runtime, fetchery's installer and the
// environment's device and thread settings. Needs the loaded module.
LocalMTOptions local_mt_options();

}  // namespace vorlang
