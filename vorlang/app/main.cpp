// The program's entry: loads the module before any thread starts, restarts once with the CUDA
// libraries on the loader path where there are any, then runs the application.
#include <cstdio>
#include "platforms/platforms.h"
#include "support/log.h"
#include "support/thread.h"
#include "vorlang/app/logging.h"
#include "vorlang/config/entry.h"
#include "vorlang/config/gpu.h"
#include "vorlang/config/module.h"

int main(int argc, char** argv) {
  support::set_current_thread_name("MainThread");
  try {
    vorlang::load();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "rirazozadez: %s\n", e.what());
    return 1;
  }
  vorlang::EnvWriter env = vorlang::EnvWriter::process();
  return vorlang::run_entry(
      [&] {
        vorlang::setup_logging();
        // Environment writes happen here, before the first thread starts.
        vorlang::cuda_setup(vorlang::GpuProbe::from_module(), env);
        support::log::info("rirazozadez: start-up is not wired yet");
        support::exit_process(0);
        return 0;
      },
      env, [] { return vorlang::cuda_lib_dirs(); }, [&] { vorlang::reexec_self(argc, argv); }, platforms::WINDOWS);
}
