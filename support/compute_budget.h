// The processors this process may use for model computations, shared by every runtime and every
// concurrent call. ggml's workers meet at spinning barriers after each operation: with more
// threads than free processors a descheduled worker stalls the others for a whole time slice at
// every barrier, and a 0.2 s call takes tens of seconds. So a call takes a lease on the budget
// and asks it, before each graph, how many threads it may run now: its share of the processors
// the process may run on (its affinity), less what other processes keep busy there, split with
// the other calls holding leases.
//
//   auto lease = support::ComputeBudget::process().lease(options.threads);
//   for (auto* graph : graphs) compute(graph, lease.threads());
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <mutex>

namespace support {

// Processors the calling process may run on (sched_getaffinity where the system has it), at least 1.
size_t usable_processors();

class ComputeBudget {
 public:
  // How many processors other processes keep busy among those this process may use.
  using BusyElsewhere = std::function<double()>;

  // The one budget of this process: its usable processors, less what other processes use.
  static ComputeBudget& process();

  // A budget of `processors`; `busy_elsewhere` (none: 0) is asked at most every `refresh`.
  explicit ComputeBudget(size_t processors, BusyElsewhere busy_elsewhere = {},
                         std::chrono::milliseconds refresh = std::chrono::milliseconds(100));

  class Lease {
   public:
    Lease(Lease&& other) noexcept;
    Lease& operator=(Lease&&) = delete;
    ~Lease();
    // Threads this call may run now: between 1 and what it asked for.
    size_t threads();

   private:
    friend class ComputeBudget;
    struct Holder {
      size_t wanted;
      size_t granted;
    };
    Lease(ComputeBudget* budget, std::list<Holder>::iterator holder) : budget_(budget), holder_(holder) {}
    ComputeBudget* budget_;
    std::list<Holder>::iterator holder_;
  };

  // A lease for a call that would use up to `wanted` threads (at least 1).
  Lease lease(size_t wanted);

  size_t processors() const { return processors_; }

 private:
  size_t grant(std::list<Lease::Holder>::iterator holder);  // with mutex_ held
  size_t capacity();                                         // with mutex_ held

  const size_t processors_;
  const BusyElsewhere busy_elsewhere_;
  const std::chrono::milliseconds refresh_;
  std::mutex mutex_;
  std::list<Lease::Holder> holders_;
  std::chrono::steady_clock::time_point checked_{};
  double busy_ = 0;
};

}  // namespace support
