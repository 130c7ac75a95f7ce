// Computer audio as the device lists see it: the loopback component bound by the module load,
// and the outputs it can capture.
//
//   if (computer_offered()) auto outputs = computer_devices();
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platforms/platform.h"
#include "vorlang/config/loopback_capture.h"

namespace vorlang {

// The component the module load bound, or none when it is absent (every platform but Windows)
// or no module is loaded.
std::shared_ptr<Loopback> loopback_component();

struct ComputerDevices {
  std::string default_;
  std::vector<std::string> devices;
};

bool computer_offered(platforms::Platform platform = platforms::PLATFORM,
                      const std::shared_ptr<Loopback>& loopback = loopback_component());
std::optional<ComputerDevices> computer_devices(platforms::Platform platform = platforms::PLATFORM,
                                                const std::shared_ptr<Loopback>& loopback = loopback_component());

}  // namespace vorlang
