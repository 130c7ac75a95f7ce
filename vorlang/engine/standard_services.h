// The engine's services from the program's own modules: the recognisers and their model hub,
// hardware detection, speaker identification, the local translator's device, the settings
// file, the platform's facts and the model setup's progress hook. Needs the loaded module.
// The speech outputs and the voice lookup come from the output library; start-up sets them.
//
//   EngineServices services = standard_services();
//   services.voices = voices_adapter;  services.make_output = output_adapter;
//   Listener engine(bus, glossary, outdir, load_settings(), services);
#pragma once

#include "vorlang/engine/services.h"

namespace vorlang {

EngineServices standard_services();

}  // namespace vorlang
