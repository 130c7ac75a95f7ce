// The program's entry: loads the module before any thread starts, restarts once with the CUDA
// libraries on the loader path where there are any, then runs the application.
#include <cstdio>
#include "inference/whisper/hub.h"
#include "platforms/platforms.h"
#include "support/log.h"
#include "support/process.h"
#include "support/thread.h"
#include "vorlang/app/logging.h"
#include "vorlang/config/entry.h"
#include "vorlang/config/gpu.h"
#include "vorlang/config/module.h"

int main(int argc, char** argv) {
  support::set_current_thread_name("MainThread");
  support::ignore_broken_pipe();
  // The recogniser runtimes this build carries: Whisper on whisper.cpp and Parakeet on ONNX
  // Runtime, both on the processor (no CUDA in this build).
  vorlang::LoadOptions options;
  options.runtimes.whisper = true;
  options.runtimes.parakeet = true;
  options.runtimes.whisper_cached = [](const std::string& name) {
    return inference::whisper::whisper_cached(name, inference::whisper::cache_dir());
  };
  options.runtimes.cuda_device_count = [] { return 0; };
  const vorlang::Module* module = nullptr;
  try {
    module = &vorlang::load(options);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "rirazozadez: %s\n", e.what());
    return 1;
  }
  vorlang::EnvWriter env = vorlang::EnvWriter::process();
  return vorlang::run_entry(
      [&] {
        vorlang::setup_logging(module->DATA);
        // Environment writes happen here, before the first thread starts.
        vorlang::cuda_setup(vorlang::GpuProbe::from(*module), env);
        support::log::info("rirazozadez: start-up is not wired yet");
        support::exit_process(0);
        return 0;
      },
      env, [] { return vorlang::cuda_lib_dirs(); }, [&] { vorlang::reexec_self(argc, argv); }, platforms::WINDOWS);
}
