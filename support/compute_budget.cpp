#include "support/compute_budget.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <sched.h>
#include <unistd.h>
#endif

namespace support {
namespace {

#if defined(__linux__)
// Indexed by CPU number and sized to the highest allowed CPU plus one, true where the affinity
// mask allows it. It is empty when the mask cannot be read.
std::vector<bool> usable_set() {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::vector<bool> usable;
  if (sched_getaffinity(0, sizeof(set), &set) != 0) return usable;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &set)) {
      usable.resize(static_cast<size_t>(cpu) + 1, false);
      usable[static_cast<size_t>(cpu)] = true;
    }
  }
  return usable;
}

// Busy time of the usable processors and of this process, in seconds, at one moment.
struct Sample {
  std::chrono::steady_clock::time_point when;
  double processors_busy = 0;
  double process_busy = 0;
};

Sample take_sample(const std::vector<bool>& usable) {
  Sample sample;
  sample.when = std::chrono::steady_clock::now();
  timespec own{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &own);
  sample.process_busy = double(own.tv_sec) + double(own.tv_nsec) * 1e-9;
  // Converts the clock-tick counts of /proc/stat to seconds; the max guards against sysconf
  // returning -1 or 0.
  static const double tick = 1.0 / double(std::max(1L, sysconf(_SC_CLK_TCK)));
  std::ifstream stat("/proc/stat");
  std::string line;
  // Reading stops at the first line not starting with "cpu". Idle and iowait ticks are left out of
  // the busy sum.
  while (std::getline(stat, line) && line.rfind("cpu", 0) == 0) {
    unsigned cpu = 0;
    unsigned long long user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0, steal = 0;
    if (std::sscanf(line.c_str(), "cpu%u %llu %llu %llu %llu %llu %llu %llu %llu", &cpu, &user, &nice, &system, &idle,
                    &iowait, &irq, &softirq, &steal) != 9)
      continue;  // the "cpu" total line
    // Only CPUs in the affinity mask count, so busy time on processors this process cannot use
    // never lowers its budget.
    if (cpu < usable.size() && usable[cpu])
      sample.processors_busy += double(user + nice + system + irq + softirq + steal) * tick;
  }
  return sample;
}

// Processors that other processes kept busy, among the usable ones, since the previous question.
class BusyElsewhereSampler {
 public:
  BusyElsewhereSampler() : usable_(usable_set()) {
    // A first short window, so that the first call already sees a busy machine.
    previous_ = take_sample(usable_);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
  double operator()() {
    const Sample now = take_sample(usable_);
    const double seconds = std::chrono::duration<double>(now.when - previous_.when).count();
    if (seconds <= 0) return 0;
    // Busy seconds on the usable CPUs, minus this process's own CPU seconds, divided by wall
    // seconds. Example: over 0.5 s the CPUs gained 3.0 busy seconds and the process 1.0, so (3.0 -
    // 1.0) / 0.5 = 4 processors are busy elsewhere. A negative difference is clamped to 0.
    const double elsewhere = (now.processors_busy - previous_.processors_busy) - (now.process_busy - previous_.process_busy);
    previous_ = now;
    return std::max(0.0, elsewhere / seconds);
  }

 private:
  std::vector<bool> usable_;
  Sample previous_;
};
#endif

}  // namespace

// Falls back to hardware_concurrency when the mask is unavailable or empty, and to 1 when that
// reports 0.
size_t usable_processors() {
#if defined(__linux__)
  const auto usable = usable_set();
  const auto count = static_cast<size_t>(std::count(usable.begin(), usable.end(), true));
  if (count > 0) return count;
#endif
  return std::max(1u, std::thread::hardware_concurrency());
}

ComputeBudget& ComputeBudget::process() {
#if defined(__linux__)
  // Built once, on the first call; constructing the sampler sleeps 30 ms. The shared_ptr makes
  // every copy of the function share one previous sample.
  static ComputeBudget budget(usable_processors(), [sampler = std::make_shared<BusyElsewhereSampler>()] {
    return (*sampler)();
  });
#else
  static ComputeBudget budget(usable_processors());
#endif
  return budget;
}

ComputeBudget::ComputeBudget(size_t processors, BusyElsewhere busy_elsewhere, std::chrono::milliseconds refresh)
    : processors_(std::max<size_t>(1, processors)), busy_elsewhere_(std::move(busy_elsewhere)), refresh_(refresh) {}

ComputeBudget::Lease ComputeBudget::lease(size_t wanted) {
  std::lock_guard lock(mutex_);
  // A new holder starts with 0 granted, so it takes nothing from the others until it calls
  // threads(). std::list keeps each Lease's iterator valid while other holders are added or
  // erased.
  holders_.push_back({std::max<size_t>(1, wanted), 0});
  return Lease(this, std::prev(holders_.end()));
}

size_t ComputeBudget::capacity() {
  const auto now = std::chrono::steady_clock::now();
  // A zero checked_ means the estimate was never fetched. Without a busy_elsewhere_ function,
  // busy_ stays 0 and capacity is all processors.
  if (busy_elsewhere_ && (checked_ == std::chrono::steady_clock::time_point{} || now - checked_ >= refresh_)) {
    busy_ = busy_elsewhere_();
    checked_ = now;
  }
  // Example: 8 processors with 2.6 busy elsewhere gives 8 - 3 = 5, and never less than 1.
  const long free = static_cast<long>(processors_) - std::lround(busy_);
  return static_cast<size_t>(std::max(1L, free));
}

size_t ComputeBudget::grant(std::list<Lease::Holder>::iterator holder) {
  const long capacity = static_cast<long>(this->capacity());
  // The fair share: callers asking for less than an equal split leave the rest to the others.
  std::vector<long> asks;
  for (const auto& h : holders_) asks.push_back(static_cast<long>(h.wanted));
  std::sort(asks.begin(), asks.end());
  // Water-filling over sorted asks. Example: capacity 8 and asks {1, 3, 10}: the fair share is 3,
  // then 1 is served; 4, then 3 is served; 4, and 10 exceeds it, so fair is 4. When every ask
  // fits, callers reaches 0 and fair becomes the capacity.
  long remaining = capacity, callers = static_cast<long>(asks.size()), fair = 0;
  for (long ask : asks) {
    fair = (remaining + callers - 1) / callers;
    if (ask > fair) break;
    remaining -= ask;
    --callers;
  }
  if (callers == 0) fair = capacity;
  long others = 0;
  for (auto it = holders_.begin(); it != holders_.end(); ++it)
    if (it != holder) others += static_cast<long>(it->granted);
  // Also capped by what the other holders were granted at their last threads() call. The max at 1
  // means the grants together may exceed capacity.
  const long granted = std::min({static_cast<long>(holder->wanted), fair, capacity - others});
  holder->granted = static_cast<size_t>(std::max(1L, granted));
  return holder->granted;
}

ComputeBudget::Lease::Lease(Lease&& other) noexcept : budget_(other.budget_), holder_(other.holder_) {
  other.budget_ = nullptr;
}

// Erasing the holder frees its share for the other leases' next threads() call. A moved-from lease
// has a null budget and does nothing.
ComputeBudget::Lease::~Lease() {
  if (!budget_) return;
  std::lock_guard lock(budget_->mutex_);
  budget_->holders_.erase(holder_);
}

// Recomputes the share on every call, so the grant follows leases coming and going. It needs a
// lease that has not been moved from.
size_t ComputeBudget::Lease::threads() {
  std::lock_guard lock(budget_->mutex_);
  return budget_->grant(holder_);
}

}  // namespace support
