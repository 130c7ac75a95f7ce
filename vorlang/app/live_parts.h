// How the program joins the live call pipeline to its engine: the test inputs of the command
// line, the engine's spoken outputs as the pipeline speaks through them, and the voice test's
// voices and playback (or, with "--fake-speakers", its folder for the test's WAV files).
//
//   auto pipeline = vorlang::live::link_pipeline(engine, vorlang::live_link_options(engine, options));
#pragma once

#include "vorlang/app/options.h"
#include "vorlang/engine/engine_link.h"
#include "vorlang/engine/listener.h"

namespace vorlang {

live::LinkOptions live_link_options(Listener& engine, const Options& options);

}  // namespace vorlang
