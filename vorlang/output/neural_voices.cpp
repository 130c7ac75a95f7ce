// The neural voice module as the voice lookup sees it: present when the build includes it.
#include "vorlang/output/voices.h"

#ifdef VORLANG_HAS_SONATEL
#include "sonatel/sonatel.h"
#endif

namespace vorlang {

#ifdef VORLANG_HAS_SONATEL
namespace {

class SonatelVoices final : public NeuralVoices {
 public:
  bool offered(const std::string& lang) override { return sonatel::offered(lang); }
  // Its "still downloading" message is a std::runtime_error and passes to the caller unchanged.
  std::shared_ptr<platforms::Voice> get(const std::string& lang) override { return sonatel::get(lang); }
};

}  // namespace

std::shared_ptr<NeuralVoices> neural_voices() {
  static const auto voices = std::make_shared<SonatelVoices>();
  return voices;
}
#else
std::shared_ptr<NeuralVoices> neural_voices() { return nullptr; }
#endif

}  // namespace vorlang
