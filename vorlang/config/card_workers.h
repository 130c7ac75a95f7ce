// Per-card workers: work of one use ("hear", "translate") on one card runs on that pair's own
// thread, one job after another. The caller waits for the job and receives its result or error.
#pragma once
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include "vorlang/config/device.h"

namespace vorlang {

namespace detail {
// Runs `job` on the worker of (use, index), creating it with the first call, and waits.
// A job that asks for its own worker runs inline, since that worker is busy with it.
void run_on_card(const std::string& use, int index, std::function<void()> job);
}  // namespace detail

// Runs fn(args...) on the worker of (use, dev.index) and returns its result; an error raised by
// fn is raised here. `dev` must be a card.
template <typename F, typename... Args>
auto on_card(const std::string& use, const Device& dev, F&& fn, Args&&... args) -> std::invoke_result_t<F, Args...> {
  using Result = std::invoke_result_t<F, Args...>;
  auto task = std::make_shared<std::packaged_task<Result()>>(
      [fn = std::forward<F>(fn), ... args = std::forward<Args>(args)]() mutable -> Result {
        return std::invoke(fn, args...);
      });
  std::future<Result> result = task->get_future();
  detail::run_on_card(use, dev.index.value_or(-1), [task] { (*task)(); });
  return result.get();
}

// The name of a worker's thread: "<use>-card<index>".
std::string card_thread_name(const std::string& use, int index);

}  // namespace vorlang
