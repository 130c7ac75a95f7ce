// The compute device choice and the recogniser levels that the machine can carry.
#pragma once
#include <optional>
#include <string>
#include <vector>
#include "vorlang/config/components.h"
#include "vorlang/config/device.h"

namespace vorlang {

// The device to use: the card that the override `whisper_gpu` names (part of its name, any
// case, else its exact index) even over "cpu"; the processor for "cpu" or no cards; else the
// card with bus id `choice`, or the card with the most free memory.
Device pick_device(const std::string& choice, const std::vector<Device>& cards, const std::string& whisper_gpu);
// With the module's override; `cards` defaults to a fresh list_gpus().
Device pick_device(const std::string& choice, const std::optional<std::vector<Device>>& cards = std::nullopt);

class Hardware {
 public:
  // The machine as measured for `dev`: `ram_gb` from one total_ram_gb() call, the engine
  // runtimes from the module.
  //
  //   Hardware hw(dev, module.platform.total_ram_gb(), module.runtimes);
  Hardware(const Device& dev, double ram_gb, EngineRuntimes runtimes);

  Device dev;
  std::string where;
  bool gpu;
  double vram;
  double ram;
  std::vector<std::string> levels;  // those that fit, smallest first

  // The level to use when the user chose none that fits; "" when none fits.
  std::string default_level() const;
  // `wanted` when it fits, else default_level().
  std::string choose(const std::string& wanted) const;

 private:
  bool has(const std::string& level) const;
  EngineRuntimes runtimes_;
};

}  // namespace vorlang
