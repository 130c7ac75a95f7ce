/*
 * Decides whether the process should restart itself with CUDA library folders in front of
 * LD_LIBRARY_PATH, then runs main. The marker variable set before the restart stops the new
 * process from planning another one.
 */
#include "vorlang/config/entry.h"

#include <cstdio>
#include "platforms/program.h"

namespace vorlang {

std::optional<Reexec> plan_reexec(bool windows, const EnvWriter& env, const std::function<std::vector<std::string>()>& dirs) {
  if (windows) return std::nullopt;
  std::optional<std::string> marker = env.get("_RIRAZOZADEZ_REEXEC");
  // A non-empty marker means this process is already the restarted one; an empty marker is
  // ignored.
  if (marker && !marker->empty()) return std::nullopt;
  std::optional<std::string> path = prepend_search_path(dirs(), env.get("LD_LIBRARY_PATH"), ':');
  if (!path) return std::nullopt;
  return Reexec{*path};
}

int run_entry(const std::function<int()>& main_fn, const EnvWriter& env,
              const std::function<std::vector<std::string>()>& dirs, const std::function<void()>& exec, bool windows) {
  if (std::optional<Reexec> plan = plan_reexec(windows, env, dirs)) {
    std::optional<std::string> previous = env.get("LD_LIBRARY_PATH");
    env.set("_RIRAZOZADEZ_REEXEC", "1");
    env.set("LD_LIBRARY_PATH", plan->ld_library_path);
    exec();  // returns only when the restart failed: go on without the CUDA loader path
    // Restoring the previous value, or unsetting it when there was none, puts the loader path back
    // as it was before the failed restart.
    if (previous) env.set("LD_LIBRARY_PATH", *previous);
    else env.unset("LD_LIBRARY_PATH");
  }
  return main_fn();
}

void reexec_self(int argc, char** argv) {
  std::error_code error = platforms::replace_process({argv, argv + argc});
  std::fprintf(stderr, "rirazozadez: could not restart with the CUDA libraries: %s\n", error.message().c_str());
}

}  // namespace vorlang
