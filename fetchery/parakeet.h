// The Parakeet recogniser's model: four files out of the release archive, flat in "parakeet".
#pragma once

namespace fetchery {

// Installs the model into <models>/parakeet unless all four files are there. Prints
// "parakeet: present" or "parakeet: fetching". The folder appears (or is replaced) only once
// every file is in hand; an archive that lacks one raises IncompleteInstall.
void parakeet();

}  // namespace fetchery
