// The Parakeet recogniser's model: four files out of the release archive, flat in "parakeet".
//
//   fetchery::parakeet(context);
#pragma once

#include "fetchery/context.h"

namespace fetchery {

// Installs the model into <models>/parakeet unless all four files are there. Prints
// "parakeet: present" or "parakeet: fetching". The folder appears (or is replaced) only once
// every file is in hand; an archive that lacks one raises IncompleteInstall.
void parakeet(const Context& context);
// The same with the program's context.
void parakeet();

}  // namespace fetchery
