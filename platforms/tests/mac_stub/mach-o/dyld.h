// The one declaration of the macOS loader header that the program-file lookup uses, so that its
// macOS branch can be compiled (not run) on other systems.
#pragma once
#include <cstdint>

extern "C" int _NSGetExecutablePath(char* buf, std::uint32_t* bufsize);
