/*
 * Picks the host API that lists show and that name matching prefers, lists that API's devices for
 * one direction, and turns a DeviceRequest into a device index. host_api is the shared step: off
 * Windows it asks the platform layer through BackendDefaults, and on Windows it takes the first
 * DirectSound host API, or else the default input's. list_devices turns every library error into
 * an empty list, while resolve_device lets errors through.
 */
#include "vorlang/audio/device/devices.h"

#include <algorithm>
#include <set>

#include "support/log.h"
#include "support/utf8.h"
#include "vorlang/audio/device/quote.h"

namespace vorlang {

namespace {

int channels(const AudioDeviceInfo& device, const std::string& kind) {
  return kind == "input" ? device.max_input_channels : device.max_output_channels;
}

bool all_digits(const std::string& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// rfind starting at position 0 can only match at the start, so this is a prefix test.
bool starts_with(const std::string& name, const std::string& prefix) { return name.rfind(prefix, 0) == 0; }

}  // namespace

// The audio library's default devices as the platform services ask for them.
class BackendDefaults : public platforms::DefaultDevices {
 public:
  explicit BackendDefaults(AudioBackend& backend) : backend_(backend) {}
  // Gives the host API of the default input or output device, or none when the library's default
  // index falls outside the device list.
  std::optional<int> default_host_api(std::string_view kind) override {
    const int index = kind == "input" ? backend_.default_input_device() : backend_.default_output_device();
    const std::vector<AudioDeviceInfo> devices = backend_.devices();
    if (index < 0 || static_cast<std::size_t>(index) >= devices.size()) return std::nullopt;
    return devices[index].hostapi;
  }

 private:
  AudioBackend& backend_;
};

int host_api(AudioBackend& backend, platforms::Platform platform) {
  if (platform != platforms::Platform::windows) {
    BackendDefaults defaults(backend);
    return platforms::audio_api_default(defaults);
  }
  const std::vector<HostApiInfo> apis = backend.host_apis();
  for (std::size_t i = 0; i < apis.size(); ++i) {
    if (apis[i].name.find("DirectSound") != std::string::npos) return static_cast<int>(i);
  }
  const std::vector<AudioDeviceInfo> devices = backend.devices();
  const int index = backend.default_input_device();
  // An out-of-range default index throws here, which list_devices turns into an empty list.
  if (index < 0 || static_cast<std::size_t>(index) >= devices.size()) throw AudioError("Invalid device");
  return devices[index].hostapi;
}

std::vector<std::string> list_devices(AudioBackend& backend, const std::string& kind, platforms::Platform platform) {
  try {
    const int api = host_api(backend, platform);
    std::vector<std::string> names;
    std::set<std::string> seen;
    for (const AudioDeviceInfo& device : backend.devices()) {
      if (channels(device, kind) <= 0 || device.hostapi != api) continue;
      if (std::find(PSEUDO_DEVICES.begin(), PSEUDO_DEVICES.end(), device.name) != PSEUDO_DEVICES.end()) continue;
      // A name already seen is skipped, so devices sharing a name on one host API appear once, in
      // first-seen order.
      if (seen.insert(device.name).second) names.push_back(device.name);
    }
    return names;
  } catch (...) {
    return {};
  }
}

std::vector<std::string> input_devices(AudioBackend& backend, platforms::Platform platform) {
  return list_devices(backend, "input", platform);
}

std::vector<std::string> output_devices(AudioBackend& backend, platforms::Platform platform) {
  return list_devices(backend, "output", platform);
}

std::optional<int> resolve_device(const DeviceRequest& want, const std::string& kind, AudioBackend& backend,
                                  platforms::Platform platform) {
  if (std::holds_alternative<std::monostate>(want)) return std::nullopt;
  // An int is returned as given, without checking that such a device exists.
  if (const int* index = std::get_if<int>(&want)) return *index;
  const std::string& text = std::get<std::string>(want);
  if (text.empty()) return std::nullopt;
  // Digits are taken as an index without checking the device list: "7" gives 7 even when fewer
  // devices exist.
  if (all_digits(text)) {
    try {
      return std::stoi(text);
    } catch (const std::out_of_range&) {
      return std::nullopt;  // no device has such an index; the default is used
    }
  }
  const std::vector<AudioDeviceInfo> devices = backend.devices();
  const int api = host_api(backend, platform);
  const auto find = [&](auto test) -> std::optional<int> {
    for (std::size_t i = 0; i < devices.size(); ++i) {
      if (channels(devices[i], kind) > 0 && test(devices[i])) return static_cast<int>(i);
    }
    return std::nullopt;
  };
  // Matching runs in order: the exact name on the preferred host API, then the exact name on any
  // API, then, for texts of 20 or more UTF-8 characters, the first device whose name starts with
  // the text. Each step considers only devices with channels of `kind`, and the lowest index wins.
  if (auto found = find([&](const AudioDeviceInfo& d) { return d.hostapi == api && d.name == text; })) return found;
  if (auto found = find([&](const AudioDeviceInfo& d) { return d.name == text; })) return found;
  if (support::utf8::count(text) >= 20) {
    if (auto found = find([&](const AudioDeviceInfo& d) { return starts_with(d.name, text); })) return found;
  }
  support::log::warning("%s device %s not found; using the default", kind, quoted_literal(text));
  return std::nullopt;
}

std::optional<int> resolve_mic(const DeviceRequest& want, AudioBackend& backend, platforms::Platform platform) {
  return resolve_device(want, "input", backend, platform);
}

std::optional<std::string> listed_mic_name(std::optional<int> dev, AudioBackend& backend) {
  try {
    const int index = dev ? *dev : backend.default_input_device();
    const std::vector<AudioDeviceInfo> devices = backend.devices();
    if (index < 0 || static_cast<std::size_t>(index) >= devices.size()) return std::nullopt;
    return devices[index].name;
  } catch (...) {
    return std::nullopt;
  }
}

std::string mic_name(std::optional<int> dev, AudioBackend& backend) {
  if (auto name = listed_mic_name(dev, backend)) return *name;
  return dev ? std::to_string(*dev) : "None";
}

}  // namespace vorlang
