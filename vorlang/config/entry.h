// The program entry: off Windows, when CUDA library folders exist, the process restarts itself
// once with them in front of LD_LIBRARY_PATH, so the loader finds them; then main runs.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>
#include "vorlang/config/gpu.h"

namespace vorlang {

struct Reexec {
  std::string ld_library_path;
};

// Whether to restart, and with which loader path. Consults `dirs` only when a restart is
// possible (not Windows, no marker). Never yields an empty path entry.
std::optional<Reexec> plan_reexec(bool windows, const EnvWriter& env, const std::function<std::vector<std::string>()>& dirs);

// Runs the entry: restarts through `exec` when planned (setting the marker and LD_LIBRARY_PATH
// first), then returns main_fn's result. When the restart fails, the error goes to standard
// error and the program goes on with its previous loader path.
int run_entry(const std::function<int()>& main_fn, const EnvWriter& env,
              const std::function<std::vector<std::string>()>& dirs,
              const std::function<void()>& exec, bool windows = false);

// Replaces the process with a fresh start of the same executable and arguments; returns only
// when that failed, after saying so on standard error.
void reexec_self(int argc, char** argv);

}  // namespace vorlang
