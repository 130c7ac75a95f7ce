// ggml's processor backend for our own graphs and for whisper.cpp. The build makes one loadable
// module per instruction-set family (libggml-cpu-<tag>.so: AVX2, AVX-512, VNNI, AMX); the first
// use in a process loads the best one this processor runs from the program's own folder, or else,
// for a program that lies in its build tree, from the build's library folder; never from the
// current folder or a folder the environment names (a library planted there would run). A module
// runs as the user, so one that is not a plain file of the user's or root's, or that another
// account can write (itself or its folder), is passed over unloaded, not even scored, and named in
// the log with what to do (platforms/libraries.h). The module's functions cannot be linked, so
// thread pools and graph runs go through ggml's backend interface here.
//
//   inference::ggml_cpu::require();                 // once before any graph; throws if none loads
//   inference::ggml_cpu::ThreadPool pool(4);
//   inference::ggml_cpu::GraphRunner runner(&pool);
//   if (!runner.compute(graph, 4)) { ... }
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "inference/common/errors.h"

struct ggml_backend;
struct ggml_cgraph;
struct ggml_threadpool;

namespace inference::ggml_cpu {

// No processor variant could be loaded; the message names the folders searched.
class Unavailable : public inference::ModelError {
 public:
  using ModelError::ModelError;
};

// Loads the best variant on the first call (once per process, thread-safe), logs its tag and
// returns it ("sapphirerapids"). Throws Unavailable, on this and every later call, when none loads.
const std::string& require();

// One variant module and ggml's check of it: 0 when this processor cannot run it.
struct VariantScore {
  std::string tag;
  std::filesystem::path file;
  int score = 0;
};

// The folders variants are looked for in, in order: the program's own, then the build's when the
// program lies in its build tree; none when the program's own folder cannot be told.
std::vector<std::filesystem::path> search_folders();
// The same for a program in `program_folder` (its real folder, links resolved): `build_modules`
// follows it when `program_folder` lies inside `build_tree` and is not `build_modules` itself.
std::vector<std::filesystem::path> search_folders(const std::filesystem::path& program_folder,
                                                  const std::filesystem::path& build_tree,
                                                  const std::filesystem::path& build_modules);
// The variants of this build that may be loaded (platforms::library_refusal) found in the first of
// `folders` that holds any, with their scores; none is kept loaded. Each one passed over is named
// in the log with why and what to do, and is never loaded.
std::vector<VariantScore> score_variants(const std::vector<std::filesystem::path>& folders);
// Registers the best-scoring variant of `folders` with ggml and returns its tag; throws
// Unavailable when none can run here. require() is what callers use; this is its step.
std::string load_best(const std::vector<std::filesystem::path>& folders);

// A pool of worker threads for graph runs; its workers sleep between graphs.
class ThreadPool {
 public:
  explicit ThreadPool(int threads);  // call require() first
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  ggml_threadpool* get() const { return pool_; }

 private:
  ggml_threadpool* pool_ = nullptr;
};

// Runs graphs on the processor backend for one caller at a time, on a borrowed pool's threads
// (or threads of its own per graph when it has no pool). A single-thread run leaves the pool's
// workers asleep.
class GraphRunner {
 public:
  explicit GraphRunner(ThreadPool* pool = nullptr);  // call require() first
  ~GraphRunner();
  GraphRunner(const GraphRunner&) = delete;
  GraphRunner& operator=(const GraphRunner&) = delete;

  // False when ggml reports the graph failed.
  bool compute(ggml_cgraph* graph, int threads);

 private:
  ggml_backend* solo_ = nullptr;  // one thread, no pool
  ggml_backend* team_ = nullptr;  // the pool's threads
  ThreadPool* pool_ = nullptr;
};

}  // namespace inference::ggml_cpu
