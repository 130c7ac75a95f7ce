/*
 * Gives a device's display name with the vendor prefixes deleted wherever they occur.
 */
#include "vorlang/config/device.h"

namespace vorlang {
namespace {

std::string remove_all(std::string text, const std::string& what) {
  // Searching again from the erase point also catches a prefix formed by the removal itself.
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at)) {
    text.erase(at, what.size());
  }
  return text;
}

}  // namespace

std::string Device::short_name() const {
  return remove_all(remove_all(name, "NVIDIA GeForce "), "NVIDIA ");
}

}  // namespace vorlang
