/*
 * The first call to require(), or to a ThreadPool or GraphRunner constructor, runs load_once once
 * per process. load_once finds the search folders, scores the variant modules there, registers the
 * best one with ggml, and then looks up the CPU device and four thread functions through the
 * backend registry. The outcome, a tag or an error, is kept in a function-local static, so every
 * later call returns the same tag or throws the same Unavailable. ThreadPool and GraphRunner reach
 * ggml only through those looked-up functions.
 */
#include "inference/common/ggml_cpu_runtime.h"

#include <ggml-backend.h>
#include <ggml.h>

#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>

#include "platforms/entry_rights.h"
#include "platforms/libraries.h"
#include "platforms/program_file.h"
#include "support/file_handle.h"
#include "support/format.h"
#include "support/log.h"

namespace inference::ggml_cpu {
namespace {

using ThreadPoolNewFn = ggml_threadpool* (*)(ggml_threadpool_params*);
using ThreadPoolFreeFn = void (*)(ggml_threadpool*);
using SetThreadPoolFn = void (*)(ggml_backend_t, ggml_threadpool*);

// The variant tags this build made (see cmake/GgmlCpuVariants.cmake), comma-separated.
constexpr std::string_view VARIANT_TAGS = VORLANG_GGML_CPU_VARIANT_TAGS;

// Splits the compiled-in list at its commas, so "a,b" gives {"a","b"} and an empty list gives no
// tags.
std::vector<std::string> variant_tags() {
  std::vector<std::string> tags;
  std::string_view rest = VARIANT_TAGS;
  while (!rest.empty()) {
    const size_t comma = rest.find(',');
    tags.emplace_back(rest.substr(0, comma));
    // When no comma is left, the remainder was the last tag, so rest becomes empty and the loop
    // ends.
    rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
  }
  return tags;
}

std::filesystem::path variant_file(const std::string& tag) {
  return std::string(platforms::PROCESSOR_MODULE_PREFIX) + tag + std::string(platforms::PROCESSOR_MODULE_SUFFIX);
}

// A program folder that cannot be found gives nullopt rather than an error, so search_folders()
// returns no folders and load_best throws Unavailable.
std::optional<std::filesystem::path> program_folder() {
  try {
    return platforms::program_folder();
  } catch (const std::system_error&) {
    return std::nullopt;
  }
}

// One variant's score from ggml's check of the processor; the module, judged before, is unloaded again.
std::optional<int> score_of(const std::filesystem::path& file) { return platforms::ask_library(file, "ggml_backend_score"); }

// ggml logs each module it loads at info level to standard error; warnings and errors go to our log.
void forward_log(ggml_log_level level, const char* text, void*) {
  // Info and debug messages are dropped, so module loading writes nothing to standard error.
  if (level != GGML_LOG_LEVEL_WARN && level != GGML_LOG_LEVEL_ERROR) return;
  std::string message = text ? text : "";
  while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
  if (!message.empty()) support::log::warning("ggml: %s", message);
}

// The CPU backend's functions that are not part of ggml's base library.
struct CpuApi {
  // These pointers stay null unless the CPU registry is found; load_once rejects the variant if
  // any of them is still null.
  ggml_backend_dev_t device = nullptr;
  ThreadPoolNewFn threadpool_new = nullptr;
  ThreadPoolFreeFn threadpool_free = nullptr;
  SetThreadPoolFn set_threadpool = nullptr;
  ggml_backend_set_n_threads_t set_n_threads = nullptr;
};

// An empty error means the load succeeded and every api pointer is set; otherwise each later
// caller receives error as Unavailable.
struct Loaded {
  std::string tag;
  std::string error;  // set when nothing loaded
  CpuApi api;
};

template <typename Fn>
Fn proc(ggml_backend_reg_t reg, const char* name) {
  return reinterpret_cast<Fn>(ggml_backend_reg_get_proc_address(reg, name));
}

Loaded load_once() {
  Loaded loaded;
  ggml_log_callback previous = nullptr;
  void* previous_data = nullptr;
  // ggml's own handler is saved and replaced only while modules are scored and loaded, then
  // restored afterwards.
  ggml_log_get(&previous, &previous_data);
  ggml_log_set(forward_log, nullptr);
  try {
    loaded.tag = load_best(search_folders());
  } catch (const Unavailable& e) {
    loaded.error = e.what();
  }
  ggml_log_set(previous, previous_data);
  // After a failure the api stays empty, and the stored error is what every later caller receives.
  if (!loaded.error.empty()) return loaded;

  ggml_backend_reg_t reg = ggml_backend_reg_by_name("CPU");
  CpuApi& api = loaded.api;
  api.device = reg ? ggml_backend_reg_dev_get(reg, 0) : nullptr;
  if (reg) {
    api.threadpool_new = proc<ThreadPoolNewFn>(reg, "ggml_threadpool_new");
    api.threadpool_free = proc<ThreadPoolFreeFn>(reg, "ggml_threadpool_free");
    api.set_threadpool = proc<SetThreadPoolFn>(reg, "ggml_backend_cpu_set_threadpool");
    api.set_n_threads = proc<ggml_backend_set_n_threads_t>(reg, "ggml_backend_set_n_threads");
  }
  if (!api.device || !api.threadpool_new || !api.threadpool_free || !api.set_threadpool || !api.set_n_threads) {
    loaded.error = support::format("ggml CPU variant %s lacks the thread-pool functions this program uses", loaded.tag);
    return loaded;
  }
  support::log::info("ggml CPU: %s", loaded.tag);
  return loaded;
}

const Loaded& loaded() {
  // C++ runs a function-local static's initializer once, even when several threads call it first
  // at the same time; this is what makes the load thread-safe and load modules only once.
  static const Loaded result = load_once();
  return result;
}

// Throws the stored error on every call, so no pool, runner or backend is ever built without the
// looked-up functions.
const CpuApi& api() {
  const Loaded& l = loaded();
  if (!l.error.empty()) throw Unavailable(l.error);
  return l.api;
}

// The caller owns the returned backend and frees it with ggml_backend_free; the pool is bound only
// when one is given.
ggml_backend* new_backend(int threads, ggml_threadpool* pool) {
  const CpuApi& cpu = api();
  ggml_backend_t backend = ggml_backend_dev_init(cpu.device, nullptr);
  if (!backend) throw Unavailable("ggml's CPU backend could not be started");
  cpu.set_n_threads(backend, threads);
  if (pool) cpu.set_threadpool(backend, pool);
  return backend;
}

}  // namespace

// The build tree is made canonical so it compares against the program's link-resolved folder; if
// that fails, the raw path is used. For example, with tree /r/build, /r/build/tests gives "tests"
// and so adds the modules folder, while /r/build-old/bin gives "../build-old/bin" and does not.
std::vector<std::filesystem::path> search_folders(const std::filesystem::path& program_folder,
                                                  const std::filesystem::path& build_tree,
                                                  const std::filesystem::path& build_modules) {
  std::vector<std::filesystem::path> folders{program_folder};
  std::error_code error;
  const std::filesystem::path tree = std::filesystem::weakly_canonical(build_tree, error);
  const std::filesystem::path inside = program_folder.lexically_relative(error ? build_tree : tree);
  const bool in_build_tree = !inside.empty() && *inside.begin() != "..";
  // The modules folder is not listed twice when the program already lies in it.
  if (in_build_tree && build_modules != program_folder) folders.push_back(build_modules);
  return folders;
}

std::vector<std::filesystem::path> search_folders() {
  const auto own = program_folder();
  if (!own) return {};
  return search_folders(*own, VORLANG_BUILD_TREE, VORLANG_GGML_CPU_DIR);
}

// Folders are tried in order, and the first one holding any acceptable file wins, even if all of
// its scores are 0. Later folders are never looked at, so modules in the program's own folder
// shadow the build's.
std::vector<VariantScore> score_variants(const std::vector<std::filesystem::path>& folders) {
  const auto tags = variant_tags();
  platforms::GroupJudge judge;
  for (const auto& folder : folders) {
    std::vector<VariantScore> found;
    for (const auto& tag : tags) {
      const auto file = folder / variant_file(tag);
      if (!support::status_no_follow(file)) continue;  // nothing there
      // A refused module is never scored, because scoring loads the library and would run its
      // code.
      if (const auto refused = platforms::library_refusal(file, judge)) {
        support::log::warning(
            "%s", platforms::refusal_sentence("ggml CPU variant " + file.string() + " is not loaded", *refused));
        continue;
      }
      // A score that cannot be read counts as 0, and load_best never picks a variant with score 0.
      found.push_back({tag, file, score_of(file).value_or(0)});
    }
    if (!found.empty()) return found;
  }
  return {};
}

// Picks the highest positive score; on a tie the earlier one in tag order stays. For example,
// haswell 10, skylakex 0, icelake 10 picks haswell.
std::string load_best(const std::vector<std::filesystem::path>& folders) {
  const VariantScore* best = nullptr;
  const auto scores = score_variants(folders);
  for (const auto& s : scores) {
    if (s.score > 0 && (!best || s.score > best->score)) best = &s;
  }
  std::string searched;
  // The searched folders are joined into the error message so the message names where the search
  // looked.
  for (const auto& folder : folders) searched += (searched.empty() ? "" : ", ") + folder.string();
  if (!best) {
    throw Unavailable(support::format(
        "no ggml CPU backend for this processor: none of the variants (%s) loads from %s", std::string(VARIANT_TAGS),
        searched.empty() ? std::string("no folder") : searched));
  }
  // Only the chosen module is loaded here; score_variants kept none of them loaded.
  if (!ggml_backend_load(best->file.c_str())) {
    throw Unavailable(support::format("ggml CPU variant %s could not be loaded from %s", best->tag, best->file.string()));
  }
  return best->tag;
}

// Returns a reference into the static, so every call returns the same string object.
const std::string& require() {
  const Loaded& l = loaded();
  if (!l.error.empty()) throw Unavailable(l.error);
  return l.tag;
}

ThreadPool::ThreadPool(int threads) {
  ggml_threadpool_params params = ggml_threadpool_params_default(threads);
  params.poll = 0;  // workers sleep between graphs: the caller's host work runs meanwhile
  // api() starts the one-time load, so this constructor throws Unavailable, just as require()
  // does, when no variant loads.
  pool_ = api().threadpool_new(&params);
  if (!pool_) throw Unavailable("ggml could not start a thread pool");
}

// api() cannot throw here, because the constructor already called it successfully and the loaded
// result never changes.
ThreadPool::~ThreadPool() { api().threadpool_free(pool_); }

// api() is called only so that a runner cannot be built when no variant loaded.
GraphRunner::GraphRunner(ThreadPool* pool) : pool_(pool) { api(); }

GraphRunner::~GraphRunner() {
  if (solo_) ggml_backend_free(solo_);
  if (team_) ggml_backend_free(team_);
}

bool GraphRunner::compute(ggml_cgraph* graph, int threads) {
  // A run with more than one thread uses the backend bound to the pool; any other run uses a
  // separate backend without the pool. Taking a reference lets the first use store the new backend
  // in the right member.
  ggml_backend*& backend = threads > 1 ? team_ : solo_;
  if (!backend) backend = new_backend(threads, threads > 1 && pool_ ? pool_->get() : nullptr);
  // The pooled backend's thread count is set again on each run because callers may ask for 2 and
  // then 4; the solo backend keeps the count it was given at creation.
  if (threads > 1) api().set_n_threads(backend, threads);
  return ggml_backend_graph_compute(backend, graph) == GGML_STATUS_SUCCESS;
}

}  // namespace inference::ggml_cpu
