// The program's entry: reads the command line, loads the module before any thread starts,
// restarts once with the CUDA libraries on the loader path where there are any, then runs the
// start order and, at the end, the final steps.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <variant>

#include "inference/whisper/hub.h"
#include "platforms/allocator.h"
#include "platforms/descriptors.h"
#include "platforms/platforms.h"
#include "platforms/spawn.h"
#include "platforms/start_answer.h"
#include "support/env.h"
#include "support/log.h"
#include "support/process.h"
#include "support/thread.h"
#include "vorlang/app/interrupts.h"
#include "vorlang/app/logging.h"
#include "vorlang/app/options.h"
#include "vorlang/app/program_parts.h"
#include "vorlang/app/startup.h"
#include "vorlang/config/constants.h"
#include "vorlang/config/entry.h"
#include "vorlang/config/gpu.h"
#include "vorlang/config/module.h"

namespace {

// What the update component offers; the test host's stand-in always has an update ready.
std::function<std::optional<vorlang::UpdateOffer>()> update_offer() {
#if defined(RIRAZOZADEZ_TEST_HOST)
  return [] { return vorlang::UpdateOffer{"ready", "9.9", false}; };
#else
  return {};
#endif
}

}  // namespace

int main(int argc, char** argv) {
  support::set_current_thread_name("MainThread");
  support::ignore_broken_pipe();
  // Before any thread starts, so that only the "signals" thread ever receives them.
  vorlang::block_stop_signals();
  const std::vector<std::string> args(argv + 1, argv + argc);
  const char* home_variable = std::getenv("HOME");
  const std::filesystem::path home = home_variable ? home_variable : "";
  // A recordings folder written with a "~" is refused first. The data folder is refused with what
  // the program would use in it: the model cache and the recordings folder, when they lie there;
  // then the models beside the program, which it reads when the data folder lacks one.
  const auto read = support::read_command_line(
      vorlang::command_line_parser(), args, std::cout, std::cerr, [&](const support::ParsedArguments& given) {
        if (std::string why = vorlang::out_folder_refusal(given, home); !why.empty()) return why;
        if (std::string why = platforms::own_data_dir_refusal(
                platforms::PROGRAM_KEEPS, {inference::whisper::cache_dir()}, {vorlang::options_from(given, home).out});
            !why.empty())
          return why;
        return platforms::own_program_models_refusal();
      });
  if (const int* status = std::get_if<int>(&read)) return *status;
  const vorlang::Options options = vorlang::options_from(std::get<support::ParsedArguments>(read), home);

  // The recogniser runtimes this build carries: Whisper on whisper.cpp and Parakeet on ONNX
  // Runtime, both on the processor (no CUDA in this build).
  vorlang::LoadOptions load_options;
  load_options.runtimes.whisper = true;
  load_options.runtimes.parakeet = true;
  load_options.runtimes.whisper_cached = [](const std::string& name) {
    return inference::whisper::whisper_cached(name, inference::whisper::cache_dir());
  };
  load_options.runtimes.cuda_device_count = [] { return 0; };
  const vorlang::Module* module = nullptr;
  try {
    module = &vorlang::load(load_options);
  } catch (const vorlang::BadEnvironmentValue& e) {
    std::fprintf(stderr, "rirazozadez: %s: set that environment variable to a number, or remove it.\n", e.what());
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "rirazozadez could not load (%s): install Sprevo again.\n", e.what());
    return 1;
  }
  vorlang::EnvWriter env = vorlang::EnvWriter::process();
  return vorlang::run_entry(
      [&] {
        const std::string data_problem = vorlang::make_data_folder(module->DATA);
        vorlang::setup_logging(module->DATA);
        if (!data_problem.empty())
          support::log::warning("data folder %s %s: settings, the log and the page's token cannot be kept",
                                module->DATA.string(), data_problem);
        // Phrase clips and model buffers of changing sizes would otherwise leave holes in the heap
        // that a long call never gives back.
        platforms::keep_large_blocks_mapped();
        // Every connection holds a descriptor: the usual soft limit would let a flood starve the servers.
        if (const auto limit = platforms::raise_descriptor_limit())
          support::log::debug("descriptors: limit %llu (was %llu)", static_cast<unsigned long long>(limit->now),
                              static_cast<unsigned long long>(limit->before));
        vorlang::AppExits exits{[](int status) { support::exit_process(status); }, platforms::current_pid()};
        try {
          // Environment writes happen here, before the first thread starts.
          platforms::StartAnswer answer = platforms::StartAnswer::take();
          vorlang::cuda_setup(vorlang::GpuProbe::from(*module), env);
          vorlang::ProgramParts parts(*module, args, update_offer(), std::move(answer));
          vorlang::watch_stop_signals([&parts] { parts.set_stop(); });
          // The early returns end the process the same way: background threads may run by then.
          support::exit_process(vorlang::run_app(options, parts, exits));
        } catch (const std::exception& e) {
          vorlang::give_up(vorlang::start_failure(e), exits);
        }
        return 1;
      },
      env, [] { return vorlang::cuda_lib_dirs(); }, [&] { vorlang::reexec_self(argc, argv); }, platforms::WINDOWS);
}
