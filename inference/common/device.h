// Where a model runs. Shared by every runtime so the engine names a device one way.
//
//   inference::Device device = card_found ? inference::Device::cuda : inference::Device::cpu;
#pragma once

namespace inference {

enum class Device { cpu, cuda };

inline const char* device_name(Device device) { return device == Device::cuda ? "cuda" : "cpu"; }

}  // namespace inference
