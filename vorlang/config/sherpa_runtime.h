// The speech runtime behind Parakeet and the speaker embeddings, loaded before the first of them
// is built. On Windows the ONNX Runtime library that ships in the runtime's own package
// ("lib/onnxruntime.dll") is loaded by its full path first, so that the runtime binds to that
// copy and not to another one found earlier on the library search path; other systems only load
// the runtime.
//
//   SherpaLoader loader(SherpaPackage::from(module()), load_runtime);
//   loader.load();  // then build the recogniser
//
// Thread rules: load() may be called from any thread; loads run one at a time.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <vector>

#include "platforms/windows_calls.h"

namespace vorlang {

struct Module;

// Where the runtime's package lies and how the platform loads a library.
struct SherpaPackage {
  bool windows = false;
  std::vector<std::filesystem::path> package_dirs;  // in search order; the first holding the library wins
  platforms::WindowsCalls* windows_calls = nullptr;  // null: the process's own

  static SherpaPackage from(const Module& m);
};

class SherpaLoader {
 public:
  // `load_runtime` loads the runtime itself and throws when it cannot.
  SherpaLoader(SherpaPackage package, std::function<void()> load_runtime);

  // The preload (Windows, until a load has succeeded), then the runtime. What either throws
  // reaches the caller; the next call tries again.
  void load();

 private:
  void preload();

  std::mutex mutex_;
  SherpaPackage package_;
  std::function<void()> load_runtime_;
  bool loaded_ = false;
};

// The process's loader, with the loaded module's package. The runtime is linked into the
// program, so on systems other than Windows there is nothing to do.
void load_sherpa();

}  // namespace vorlang
