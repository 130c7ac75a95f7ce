// The setup command "fetchery": installs the translation pairs, the speaker model and, when asked,
// the Parakeet and Whisper models.
#include <string>
#include <vector>

#include "fetchery/setup.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  fetchery::SetupHooks hooks;
  return fetchery::setup(args, hooks);
}
