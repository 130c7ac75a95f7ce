// Builds for other systems have no SAPI.
#include <stdexcept>

#include "platforms/sapi.h"

namespace platforms {
namespace {

class NoSapi final : public Sapi {
 public:
  bool available() override { return false; }
  std::unique_ptr<SapiSession> start() override { throw std::runtime_error("COM is not available on this system"); }
};

}  // namespace

Sapi& system_sapi() {
  static NoSapi sapi;
  return sapi;
}

}  // namespace platforms
