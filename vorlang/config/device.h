// One compute device: an NVIDIA card or the processor.
#pragma once
#include <optional>
#include <string>

namespace vorlang {

struct Device {
  std::optional<int> index;  // the card's number; none for the processor
  std::string name = "CPU";
  std::string bus;           // PCI bus id
  double total = 0.0;        // GB
  double free = 0.0;         // GB at detection time

  // The name without the "NVIDIA GeForce " and "NVIDIA " prefixes (removed anywhere).
  std::string short_name() const;
  bool is_cpu() const { return !index.has_value(); }
  bool operator==(const Device&) const = default;  // field by field
};

// The processor: a device with every field at its default.
inline const Device CPU{};

}  // namespace vorlang
