// The engine's services from the program's own modules: the recognisers and their model hub,
// hardware detection, speaker identification, the local translator's device, the settings
// file, the speech outputs and voices, the platform's facts and the download progress hooks
// of the model setup and (when the build has it) the neural voice module. Needs the loaded module.
//
//   EngineServices services = standard_services();
//   Listener engine(bus, glossary, outdir, load_settings(), services);
#pragma once

#include "vorlang/engine/services.h"

namespace vorlang {

EngineServices standard_services();

}  // namespace vorlang
