// Optional components of the application. Each is bound once by the module load and is
// absent (null) when this build or this machine does not have it; every user tests for that.
#pragma once
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include "support/json.h"
#include "vorlang/config/loopback_capture.h"

namespace vorlang {

// Thrown by a component factory when the component is not there (not built in, its library
// missing or not loadable): the handle stays absent without a word. Any other error raised
// while a component initialises fails the module load.
struct ComponentLoadError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The GPU support pack.
class Accelbox {
 public:
  virtual ~Accelbox() = default;
  virtual bool installed(const std::filesystem::path& models) = 0;
  virtual std::filesystem::path bin_dir(const std::filesystem::path& models) = 0;
  virtual bool activate(const std::filesystem::path& models) = 0;
  virtual void note_license(const std::filesystem::path& models, const std::filesystem::path& app_folder) = 0;
  // Card records: {"index", "name", "bus", "total", "free", "why_not", "old_driver"}.
  virtual support::Json cards() = 0;
};

// Components this subsystem only binds; their owners define what they offer.
class Updater {
 public:
  virtual ~Updater() = default;
};
class Sonatel {
 public:
  virtual ~Sonatel() = default;
};

struct Components {
  std::shared_ptr<Updater> updater;
  std::shared_ptr<Accelbox> accelbox;
  std::shared_ptr<Loopback> loopback;
  std::shared_ptr<Sonatel> sonatel;
};

// How the load finds each optional component: a factory per component, empty when the build
// has none. A factory throws ComponentLoadError when the component is not there.
struct ComponentFactories {
  std::function<std::shared_ptr<Updater>()> updater;
  std::function<std::shared_ptr<Accelbox>()> accelbox;
  std::function<std::shared_ptr<Loopback>()> loopback;
  std::function<std::shared_ptr<Sonatel>()> sonatel;
};

// Which recogniser runtimes this build carries. Defaults to none; the program registers the
// real ones when its recognisers are built in.
struct EngineRuntimes {
  bool whisper = false;
  bool parakeet = false;
  // True when the named Whisper model is in the local cache; absent means never cached.
  std::function<bool(const std::string&)> whisper_cached;
  // The number of CUDA devices the recogniser runtime can use; absent means none.
  std::function<int()> cuda_device_count;
};

}  // namespace vorlang
