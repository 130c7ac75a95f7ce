// The messages the sound system's own libraries print: ALSA's and JACK's, which PortAudio
// loads. They are for whoever debugs the sound system, not for the person at the terminal, so
// they go to the log at debug level instead of to standard error.
//
//   vorlang::route_library_messages();   // before PortAudio is initialised; later calls do nothing
//
// Thread rules: safe to call from any thread; the libraries call the handlers from theirs.
#pragma once

#include <string>

namespace vorlang {

void route_library_messages();

// One ALSA message as the log shows it: "alsa: <file>:<line> (<function>) <text>", with the
// error's description when `err` is not 0.
std::string alsa_message(const char* file, int line, const char* function, int err, const std::string& text);

}  // namespace vorlang
