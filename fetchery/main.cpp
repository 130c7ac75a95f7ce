// The setup command "fetchery": installs the translation pairs, the speaker model and, when asked,
// the Parakeet and Whisper models. Every download trusts only the bundle beside the command.
#include <string>
#include <vector>

#include "fetchery/setup.h"
#include "inference/whisper/hub.h"
#include "platforms/platform.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  fetchery::SetupHooks hooks;
  hooks.data_folder_refusal = [](const support::ParsedArguments&) {
    return platforms::own_data_dir_refusal(platforms::FETCHERY_KEEPS, {inference::whisper::cache_dir()});
  };
  hooks.fetch_whisper = [](const std::string& size) {
    const fetchery::Settings& settings = fetchery::program_context().settings;
    inference::whisper::fetch_model(size, inference::whisper::cache_dir(),
                                    inference::whisper::shipped_hub_options(settings.ca_file.value()));
  };
  return fetchery::setup(args, hooks);
}
