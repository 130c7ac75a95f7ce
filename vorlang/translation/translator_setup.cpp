/*
 * Fills both translators' options from the loaded module's constants and prompts, with an
 * installer that hands each pair to fetchery.
 */
#include "vorlang/translation/translator_setup.h"

#include "fetchery/pairs.h"
#include "vorlang/config/helpers.h"
#include "vorlang/config/module.h"

namespace vorlang {
namespace {

class FetcheryInstaller : public PairInstaller {
 public:
  void install(const std::string& pair) override { fetchery::pair(pair); }
};

}  // namespace

std::shared_ptr<PairInstaller> fetchery_installer() { return std::make_shared<FetcheryInstaller>(); }

LocalMTOptions local_mt_options() {
  LocalMTOptions options;
  // model() is called each time a pair's folder is asked for, not once here.
  options.folder = [](const std::string& p) { return model(p); };
  options.runtime = marian_runtime();
  options.installer = fetchery_installer();
  options.mt_device = constants().MT_DEVICE;
  options.cpu_threads = constants().CPU_THREADS;
  return options;
}

// Only key, model and prompts are set; the rest keep ClaudeOptions' defaults.
ClaudeOptions claude_options(const std::string& key) {
  ClaudeOptions options;
  options.key = key;
  options.model = constants().CLAUDE_MODEL;
  options.prompts = module().prompts;
  return options;
}

}  // namespace vorlang
