/*
 * Builds the process-wide Module from LoadOptions and publishes it through an atomic pointer that
 * module() reads. build_module fills empty platform services with the platform module's own, binds
 * the optional components, derives the folders from the program folder and reads the constants and
 * context file; load() adds the CUDA device order default, then publishes. load() must run once,
 * before any module() call.
 */
#include "vorlang/config/module.h"

#include <atomic>
#include <cstdlib>
#include <stdexcept>
#include <thread>
#include "platforms/platforms.h"
#include "support/env.h"
#include "support/program_file.h"
#include "vorlang/config/prompts.h"

namespace vorlang {
namespace {

std::atomic<const Module*> loaded{nullptr};

template <typename T>
std::shared_ptr<T> bind_optional(const std::function<std::shared_ptr<T>()>& factory) {
  // An unset factory or one that throws ComponentLoadError leaves the component null; any other
  // exception leaves build_module.
  if (!factory) return nullptr;
  try {
    return factory();
  } catch (const ComponentLoadError&) {
    return nullptr;  // not there: the feature is left out, silently
  }
}

}  // namespace

Module build_module(const LoadOptions& options) {
  EnvReader env = options.env ? options.env : process_env_reader();
  Module m;
  m.platform = options.platform;
  if (!m.platform.data_dir) m.platform.data_dir = [](const std::filesystem::path& here) { return platforms::data_dir(here); };
  if (!m.platform.total_ram_gb) m.platform.total_ram_gb = [] { return platforms::total_ram_gb(); };
  if (!m.platform.keep_awake) m.platform.keep_awake = [](bool on) { platforms::keep_awake(on); };
  if (!m.platform.open_folder) {
    m.platform.open_folder = [](const std::filesystem::path& folder) { platforms::open_folder(folder); };
  }
  m.components.updater = bind_optional(options.components.updater);
  m.components.accelbox = bind_optional(options.components.accelbox);
  m.components.loopback = bind_optional(options.components.loopback);
  m.components.sonatel = bind_optional(options.components.sonatel);

  m.HERE = options.here.empty() ? support::program_folder() : std::filesystem::weakly_canonical(options.here);
  m.MODELS = m.HERE / "models";
  // Needs the data_dir bound above, which is why the services are filled before any path is
  // derived.
  m.DATA = m.platform.data_dir(m.HERE);
  // When the data folder is the program folder itself, the user models folder is the program's
  // models folder, so model() looks in the same place twice.
  m.USER_MODELS = m.DATA != m.HERE ? m.DATA / "models" : m.MODELS;
  std::optional<std::string> settings = env("RIRAZOZADEZ_SETTINGS");
  m.SETTINGS_FILE = settings ? std::filesystem::path(*settings) : m.DATA / "settings.json";

  // hardware_concurrency may report 0, which passes to Constants::read as is.
  unsigned cpus = options.cpu_count ? *options.cpu_count : std::thread::hardware_concurrency();
  m.constants = Constants::read(env, cpus);
  m.runtimes = options.runtimes;
  m.prompts = std::make_shared<const Prompts>(make_prompts(m.HERE / "context.txt"));
  return m;
}

void default_cuda_device_order(const EnvReader& env,
                               const std::function<void(const std::string&, const std::string&)>& set_env) {
  if (!env("CUDA_DEVICE_ORDER")) set_env("CUDA_DEVICE_ORDER", "PCI_BUS_ID");
}

const Module& load(const LoadOptions& options) {
  // Checked before building, so a second call throws without reading files or the environment.
  if (loaded.load()) throw std::logic_error("the module is loaded already");
  EnvReader env = options.env ? options.env : process_env_reader();
  auto* m = new Module(build_module(options));  // lives as long as the process
  default_cuda_device_order(env, options.set_env ? options.set_env : [](const std::string& name, const std::string& value) {
    support::EnvWriter::process().set(name, value);
  });
  // Published last: a throw from any earlier step leaves module() still failing.
  loaded.store(m);
  return *m;
}

const Module& module() {
  const Module* m = loaded.load();
  if (!m) throw std::logic_error("the module is not loaded");
  return *m;
}

void install_module_for_testing(Module m) { loaded.store(new Module(std::move(m))); }

}  // namespace vorlang
