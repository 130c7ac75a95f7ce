// What loading a model costs in memory and time, each kind at its real size (random weights
// weigh what real ones do), loaded in ways side by side:
//   old     the file read whole into memory and the runtime handed those bytes (ONNX), or
//           whisper.cpp fed by a reader that reads what it asks for straight from the file, a
//           few bytes a call (Whisper): how the program loaded models before, kept here alone
//   new     as the program loads it now
//   path    the runtime opening the file by its name itself: the reference, which the program
//           never does, since a pipe at the name would hold the load
//   mapped  (ONNX) the runtime handed the file mapped read-only: the program's way where the
//           system gives no name for an open file
// Each load runs in a child process of its own: "peak_MB" is that process's peak resident memory
// at ready (the models held, nothing run), "grown_MB" the same less what it held before the
// load, "reads" the read calls the load made, "processor_s" the processor time it took on all
// its threads (steadier than the wall time on a busy machine), "file_MB" the files' size; the
// time is the load's.
//
// The kinds: parakeet (Parakeet TDT 0.6b v3: its encoder in 8-bit integers, decoder and joiner),
// speaker (the CAM++ speaker model), voice (a medium VITS voice), whisper (Whisper base in
// 8-bit weights), and default_level, the models the default level holds at ready (Parakeet and
// the speaker model) loaded one after another and held together. Every ONNX session has the
// options and threads the program gives it. Parakeet and the speaker model come from the target
// engine_live_benchmark_models (a few minutes, about 700 MB, so not with every build); without
// them those rows are skipped with that advice.
//
//   ninja -C build model_load_benchmark engine_live_benchmark_models
//   build/benchmarks/model_load_benchmark --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
//       --benchmark_report_aggregates_only=true      (one command: five of each, their order mixed)
#include <benchmark/benchmark.h>

#define ORT_API_MANUAL_INIT
#include <fcntl.h>
#include <onnxruntime_cxx_api.h>
#include <onnxruntime_session_options_config_keys.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "benchmarks/whisper/random_model.h"
#include "inference/common/ggml_cpu_runtime.h"
#include "inference/common/model_file.h"
#include "inference/onnx/session.h"
#include "inference/whisper/model.h"
#include "inference/whisper/model_file.h"
#include "support/file_handle.h"
#include "support/process.h"
#include "support/testing/read_calls.h"
#include "support/testing/temp_dir.h"
#include "whisper.h"

namespace {

namespace fs = std::filesystem;

// --- what a child reports ---------------------------------------------------------------------

struct Figures {
  double seconds = 0, processor_seconds = 0, peak_mb = 0, before_mb = 0;
  long reads = 0;
  char error[512] = {};
};

// A value of /proc/self/status in megabytes ("VmHWM:", "VmRSS:").
double status_mb(const std::string& key) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(key)) return std::stod(line.substr(key.size())) / 1024.0;
  }
  throw std::runtime_error("/proc/self/status has no " + key);
}

// The processor time this process has used so far, on all its threads.
double processor_seconds() {
  rusage used{};
  ::getrusage(RUSAGE_SELF, &used);
  const auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return seconds(used.ru_utime) + seconds(used.ru_stime);
}

// Whatever a load made, kept until the child ends.
using Held = std::shared_ptr<void>;

// Runs `load` in a child process of its own and reports its figures. The parent never loads a
// model itself, so the child starts from the same small process each time.
Figures in_child(const std::function<Held()>& load) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
  const pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("no child process");
  if (child == 0) {
    ::close(ends[0]);
    Figures figures;
    try {
      std::ofstream("/proc/self/clear_refs") << "5";  // the peak counts from here
      figures.before_mb = status_mb("VmRSS:");
      const long reads = support::testing::read_calls();
      const double processor = processor_seconds();
      const auto start = std::chrono::steady_clock::now();
      const Held held = load();
      figures.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      figures.processor_seconds = processor_seconds() - processor;
      figures.reads = support::testing::read_calls() - reads;
      figures.peak_mb = status_mb("VmHWM:");
    } catch (const std::exception& e) {
      std::snprintf(figures.error, sizeof figures.error, "%s", e.what());
    }
    const bool sent = ::write(ends[1], &figures, sizeof figures) == static_cast<ssize_t>(sizeof figures);
    ::_exit(sent ? 0 : 1);  // nothing of the parent's is cleaned up here
  }
  ::close(ends[1]);
  Figures figures;
  size_t got = 0;
  while (got < sizeof figures) {
    const ssize_t n = ::read(ends[0], reinterpret_cast<char*>(&figures) + got, sizeof figures - got);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(ends[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (got != sizeof figures) std::snprintf(figures.error, sizeof figures.error, "the loading process ended early");
  return figures;
}

// --- the models ------------------------------------------------------------------------------

// One ONNX file of a kind and the threads the program gives its session.
struct OnnxFile {
  fs::path path;
  int threads;
};

const fs::path PARAKEET = fs::path(PARAKEET_MODELS) / "parakeet";
const fs::path SPEAKER = fs::path(PARAKEET_MODELS) / "speaker.onnx";

// The encoder gets the recogniser's threads; the decoder and joiner run on one (NemoTransducer).
std::vector<OnnxFile> parakeet_files() {
  return {{PARAKEET / "encoder.int8.onnx", 2}, {PARAKEET / "decoder.int8.onnx", 1}, {PARAKEET / "joiner.int8.onnx", 1}};
}
std::vector<OnnxFile> speaker_files() { return {{SPEAKER, 2}}; }  // as open_voice_embedder

fs::path voice_model() {
  static support::testing::TempDir folder;
  static const fs::path path = [] {
    const auto made =
        support::run_process({"/usr/bin/python3", VOICE_MODEL_SCRIPT, folder.path().string(), "--size", "real"},
                             {.timeout = std::chrono::seconds(300)});
    if (made.exit_code != 0) throw std::runtime_error("make_voices.py failed: " + made.err);
    return folder / "voice.onnx";
  }();
  return path;
}
std::vector<OnnxFile> voice_files() { return {{voice_model(), 2}}; }

// --- the ways of loading an ONNX model -------------------------------------------------------

enum class Way { old_way, new_way, by_path, mapped };

// The session options the program's Session sets.
Ort::SessionOptions program_options(int threads) {
  Ort::SessionOptions options;
  options.SetIntraOpNumThreads(threads);
  options.SetInterOpNumThreads(1);
  options.AddConfigEntry(kOrtSessionOptionsConfigAllowIntraOpSpinning, "0");
  options.AddConfigEntry(kOrtSessionOptionsConfigAllowInterOpSpinning, "0");
  options.SetExecutionMode(ExecutionMode::ORT_SEQUENTIAL);
  return options;
}

support::FileHandle open_checked(const fs::path& path) {
  std::error_code error;
  support::FileHandle file = inference::open_model_file(path, support::Owner::any_account, error);
  if (!file) throw std::runtime_error(path.string() + ": " + error.message());
  return file;
}

// Every file of a kind loaded `way`, all held at once.
Held load_onnx(const std::vector<OnnxFile>& files, Way way) {
  auto held = std::make_shared<std::vector<std::shared_ptr<void>>>();
  if (way == Way::new_way) {
    for (const OnnxFile& file : files) {
      held->push_back(
          std::make_shared<inference::onnx::Session>(file.path, inference::onnx::SessionOptions{file.threads}));
    }
    return held;
  }
  Ort::InitApi(OrtGetApiBase()->GetApi(ORT_API_VERSION));
  auto env = std::make_shared<Ort::Env>(ORT_LOGGING_LEVEL_ERROR, "model_load_benchmark");
  held->push_back(env);
  for (const OnnxFile& file : files) {
    const Ort::SessionOptions options = program_options(file.threads);
    switch (way) {
      case Way::old_way: {
        // As the program read a model before: the whole file into a string, freed once the session is made.
        std::error_code error;
        std::optional<std::string> bytes =
            inference::read_model_file(file.path, support::Owner::any_account, std::uint64_t{2} << 30, error);
        if (!bytes) throw std::runtime_error(file.path.string() + ": " + error.message());
        held->push_back(std::make_shared<Ort::Session>(*env, bytes->data(), bytes->size(), options));
        break;
      }
      case Way::by_path: held->push_back(std::make_shared<Ort::Session>(*env, file.path.c_str(), options)); break;
      case Way::mapped: {
        std::error_code error;
        const support::MappedFile mapped = support::MappedFile::map(open_checked(file.path), error);
        if (error) throw std::runtime_error(file.path.string() + ": " + error.message());
        held->push_back(std::make_shared<Ort::Session>(*env, mapped.data(), mapped.size(), options));
        break;
      }
      case Way::new_way: break;
    }
  }
  return held;
}

// --- the ways of loading Whisper -------------------------------------------------------------

void quiet(ggml_log_level, const char*, void*) {}

// The reader the program fed whisper.cpp before: each request read straight from the file.
struct ByteFeed {
  support::FileHandle& file;
  bool ended = false;

  static size_t read(void* context, void* into, size_t size) {
    auto& feed = *static_cast<ByteFeed*>(context);
    size_t total = 0;
    while (total < size) {
      size_t got = 0;
      if (feed.file.read(static_cast<char*>(into) + total, size - total, got) || got == 0) {
        feed.ended = true;
        break;
      }
      total += got;
    }
    return total;
  }
  static bool eof(void* context) { return static_cast<ByteFeed*>(context)->ended; }
  static void close(void*) {}
};

Held load_whisper(const fs::path& path, Way way) {
  if (way == Way::new_way) return Held(inference::whisper::Model::load(path, {.threads = 4}).release(), [](void*) {});
  inference::ggml_cpu::require();
  whisper_log_set(quiet, nullptr);
  whisper_context_params params = whisper_context_default_params();
  params.use_gpu = false;
  whisper_context* context = nullptr;
  if (way == Way::old_way) {
    support::FileHandle file = open_checked(path);
    inference::whisper::check_model_file(file, path);  // as the program did before it read
    ByteFeed feed{file};
    whisper_model_loader loader{&feed, &ByteFeed::read, &ByteFeed::eof, &ByteFeed::close};
    context = whisper_init_with_params_no_state(&loader, params);
  } else {
    context = whisper_init_from_file_with_params_no_state(path.c_str(), params);
  }
  if (!context || !whisper_init_state(context)) throw std::runtime_error("whisper.cpp did not load " + path.string());
  return Held(context, [](void*) {});
}

// --- the benchmarks --------------------------------------------------------------------------

double size_mb(const std::vector<fs::path>& files) {
  double bytes = 0;
  for (const fs::path& file : files) bytes += static_cast<double>(fs::file_size(file));
  return bytes / (1024.0 * 1024.0);
}

void report(benchmark::State& state, const std::function<Held()>& load, const std::vector<fs::path>& files) {
  for (auto _ : state) {
    const Figures figures = in_child(load);
    if (figures.error[0]) {
      state.SkipWithError(figures.error);
      return;
    }
    state.SetIterationTime(figures.seconds);
    state.counters["peak_MB"] = figures.peak_mb;
    state.counters["grown_MB"] = figures.peak_mb - figures.before_mb;
    state.counters["reads"] = static_cast<double>(figures.reads);
    state.counters["processor_s"] = figures.processor_seconds;
  }
  state.counters["file_MB"] = size_mb(files);
}

struct OnnxKind {
  const char* name;
  std::function<std::vector<OnnxFile>()> files;
  bool needs_live_models;  // made by engine_live_benchmark_models
};

void BM_LoadOnnx(benchmark::State& state, const OnnxKind& kind, Way way) {
  if (kind.needs_live_models && !fs::exists(SPEAKER)) {
    state.SkipWithError("no real-size Parakeet and speaker models: build the target engine_live_benchmark_models");
    return;
  }
  const std::vector<OnnxFile> files = kind.files();
  std::vector<fs::path> paths;
  for (const OnnxFile& file : files) paths.push_back(file.path);
  report(
      state, [&] { return load_onnx(files, way); }, paths);
}

void BM_LoadWhisper(benchmark::State& state, Way way) {
  const fs::path model = bench::random_whisper_model(bench::WHISPER_SIZES[0]);
  report(state, [&] { return load_whisper(model, way); }, {model});
}

const bool registered = [] {
  const OnnxKind kinds[] = {
      {"parakeet", parakeet_files, true},
      {"speaker", speaker_files, true},
      {"voice", voice_files, false},
      {"default_level",
       [] {
         std::vector<OnnxFile> files = parakeet_files();
         files.push_back(speaker_files().front());
         return files;
       },
       true},
  };
  const std::pair<const char*, Way> ways[] = {
      {"old", Way::old_way}, {"new", Way::new_way}, {"path", Way::by_path}, {"mapped", Way::mapped}};
  for (const OnnxKind& kind : kinds) {
    for (const auto& [way_name, way] : ways) {
      benchmark::RegisterBenchmark((std::string("BM_Load/") + kind.name + "/" + way_name).c_str(), BM_LoadOnnx, kind,
                                   way)
          ->UseManualTime()
          ->Iterations(1)
          ->Unit(benchmark::kMillisecond);
    }
  }
  for (const auto& [way_name, way] : {ways[0], ways[1], ways[2]}) {  // whisper.cpp takes no bytes
    benchmark::RegisterBenchmark((std::string("BM_Load/whisper/") + way_name).c_str(), BM_LoadWhisper, way)
        ->UseManualTime()
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
  }
  return true;
}();

}  // namespace
