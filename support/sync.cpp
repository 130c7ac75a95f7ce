#include "support/sync.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <vector>

namespace support {

void Event::set() {
  {
    std::lock_guard lock(mutex_);
    set_ = true;
  }
  changed_.notify_all();
}

void Event::clear() {
  std::lock_guard lock(mutex_);
  set_ = false;
}

bool Event::is_set() const {
  std::lock_guard lock(mutex_);
  return set_;
}

bool Event::wait(double seconds) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return set_; });
}

void Event::wait() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return set_; });
}

#if SUPPORT_LOCK_RANKS
namespace {

// The ranked mutexes this thread holds, in the order taken (so in rising rank).
thread_local std::vector<const LockRank*> held_here;

}  // namespace

void LockRank::check() const {
  if (held_here.empty()) return;
  const LockRank* top = held_here.back();
  if (rank_ > top->rank()) return;
  std::fprintf(stderr, "lock order broken: taking \"%s\" (rank %d) while holding \"%s\" (rank %d)\n", name_,
               rank_, top->name(), top->rank());
  std::fflush(stderr);
  std::abort();
}

void LockRank::held() const { held_here.push_back(this); }

void LockRank::released() const {
  // Locks may be let go in any order; the rest stay in rising rank.
  auto it = std::find(held_here.rbegin(), held_here.rend(), this);
  if (it != held_here.rend()) held_here.erase(std::next(it).base());
}
#endif

}  // namespace support
