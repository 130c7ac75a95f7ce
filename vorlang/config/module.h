// The module load: one explicit step, called once by main before any thread starts, that
// fixes the program's folders and settings path, reads the environment into the constants,
// binds the optional components and reads "context.txt". It logs nothing and starts nothing;
// its only environment write is the CUDA_DEVICE_ORDER default.
#pragma once
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include "platforms/program_file.h"
#include "vorlang/config/components.h"
#include "vorlang/config/constants.h"

namespace vorlang {

struct Prompts;

// The platform services the module uses, bound once at load; empty ones are bound to the
// platform module's own.
struct PlatformServices {
  std::function<std::filesystem::path(const std::filesystem::path&)> data_dir;
  std::function<double()> total_ram_gb;
  std::function<void(bool)> keep_awake;
  std::function<void(const std::filesystem::path&)> open_folder;
};

struct LoadOptions {
  std::filesystem::path here;           // empty: the folder of the running program (its load
                                        // fails when the system cannot tell)
  EnvReader env;                        // empty: the process environment
  // Writes one environment variable; empty: the process environment (setenv).
  std::function<void(const std::string&, const std::string&)> set_env;
  std::optional<unsigned> cpu_count;    // empty: what the system reports (0 when unknown)
  PlatformServices platform;
  ComponentFactories components;
  EngineRuntimes runtimes;
};

inline constexpr const char* APP_ID = "talvero";

struct Module {
  std::filesystem::path HERE;
  std::filesystem::path MODELS;
  std::filesystem::path DATA;
  std::filesystem::path USER_MODELS;
  std::filesystem::path SETTINGS_FILE;
  Constants constants;
  Components components;
  PlatformServices platform;
  EngineRuntimes runtimes;
  std::shared_ptr<const Prompts> prompts;

  // The certificate bundle that the program's own downloads trust, beside the program.
  std::filesystem::path ca_bundle() const { return HERE / platforms::CA_BUNDLE_FILE; }
};

// Builds a module without publishing it or touching the environment (tests).
Module build_module(const LoadOptions& options);

// Numbers CUDA cards as nvidia-smi does ("PCI_BUS_ID") unless the variable is present, even
// empty: the user's choice stands.
void default_cuda_device_order(const EnvReader& env,
                               const std::function<void(const std::string&, const std::string&)>& set_env);

// Builds the module, sets CUDA_DEVICE_ORDER to "PCI_BUS_ID" unless present, and publishes it
// for module(). Called once; a failing step throws its error and nothing is published.
const Module& load(const LoadOptions& options = {});

// The loaded module. Throws std::logic_error before load().
const Module& module();
inline const Constants& constants() { return module().constants; }

// The platform operations under the module's own names.
inline void open_folder(const std::filesystem::path& folder) { module().platform.open_folder(folder); }
inline double total_ram_gb() { return module().platform.total_ram_gb(); }
inline void keep_awake(bool on) { module().platform.keep_awake(on); }

// Publishes a module for the rest of the process (tests that need module() set up).
void install_module_for_testing(Module m);

}  // namespace vorlang
