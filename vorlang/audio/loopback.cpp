/*
 * Reports whether computer audio can be offered and which outputs it can capture. Failures are
 * turned into "not offered" or an empty list instead of exceptions.
 */
#include "vorlang/audio/loopback.h"

#include <stdexcept>

#include "support/log.h"
#include "vorlang/config/module.h"

namespace vorlang {

std::shared_ptr<Loopback> loopback_component() {
  try {
    return module().components.loopback;
  } catch (const std::logic_error&) {
    return nullptr;  // tools and tests that never load the module have no components
  }
}

bool computer_offered(platforms::Platform platform, const std::shared_ptr<Loopback>& loopback) {
  // An exception of any kind from available() means the component is not offered.
  if (!platforms::flags_for(platform).loopback || !loopback) return false;
  try {
    return loopback->available();
  } catch (...) {
    return false;
  }
}

std::optional<ComputerDevices> computer_devices(platforms::Platform platform, const std::shared_ptr<Loopback>& loopback) {
  if (!computer_offered(platform, loopback)) return std::nullopt;
  try {
    auto [default_name, names] = loopback->devices();
    return ComputerDevices{std::move(default_name), std::move(names)};
  } catch (const std::exception& error) {
    support::log::warning("listing outputs for computer audio: %s", std::string(error.what()));
  } catch (...) {
    support::log::warning("listing outputs for computer audio: %s", std::string("unknown error"));
  }
  // A listing failure still returns a value, unlike the nullopt for not offered, so the caller
  // sees computer audio as offered but with no names.
  return ComputerDevices{};
}

}  // namespace vorlang
