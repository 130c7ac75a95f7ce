// Listing audio devices for the page and turning device names from the settings into
// audio-library device indices.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platforms/platform.h"
#include "vorlang/audio/device/audio_backend.h"

namespace vorlang {

// Windows device names the lists leave out.
inline const std::vector<std::string> PSEUDO_DEVICES = {"Primary Sound Capture Driver", "Primary Sound Driver",
                                                        "Microsoft Sound Mapper - Input",
                                                        "Microsoft Sound Mapper - Output"};

// A device request: none, a device index, or a text ("" for the default, digits for an index,
// anything else for a name).
using DeviceRequest = std::variant<std::monostate, int, std::string>;

// The host API whose devices the lists show and that name matching prefers.
int host_api(AudioBackend& backend, platforms::Platform platform = platforms::PLATFORM);

// Names of the chosen host API's devices with channels of `kind` ("input" or any other text for
// output), without pseudo devices and repeats; empty when the library fails.
std::vector<std::string> list_devices(AudioBackend& backend, const std::string& kind,
                                      platforms::Platform platform = platforms::PLATFORM);
std::vector<std::string> input_devices(AudioBackend& backend = portaudio(), platforms::Platform platform = platforms::PLATFORM);
std::vector<std::string> output_devices(AudioBackend& backend = portaudio(), platforms::Platform platform = platforms::PLATFORM);

// The device index for `want`, or none for the library's default device of `kind`. A name that
// matches no device logs a warning and gives none; library errors reach the caller.
std::optional<int> resolve_device(const DeviceRequest& want, const std::string& kind,
                                  AudioBackend& backend = portaudio(), platforms::Platform platform = platforms::PLATFORM);
std::optional<int> resolve_mic(const DeviceRequest& want, AudioBackend& backend = portaudio(),
                               platforms::Platform platform = platforms::PLATFORM);

// The name under which the library lists `dev` (none: the default input); on any failure the
// index's digits, or "None".
std::string mic_name(std::optional<int> dev, AudioBackend& backend = portaudio());
// The same name, or none when the library cannot give it.
std::optional<std::string> listed_mic_name(std::optional<int> dev, AudioBackend& backend = portaudio());

}  // namespace vorlang
