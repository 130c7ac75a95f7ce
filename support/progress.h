// Download progress reporting: a hook slot that one thread may reassign while downloads on
// other threads read it, and the rule that keeps reports few (one per new band of ten percent).
//
//   support::HookSlot<void(const std::string&, double)> slot;
//   slot = [](const std::string& name, double fraction) { ... };
//   support::TensThrottle tens;
//   if (auto hook = slot.get(); hook && tens.next(pct)) (*hook)(name, fraction);
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace support {

// Holds one callable or nothing; assignment and reads are safe from any thread, and a reader
// keeps the callable it got alive even when the slot is reassigned meanwhile.
template <typename Signature>
class HookSlot {
 public:
  using Hook = std::function<Signature>;

  HookSlot& operator=(Hook hook) {  // an empty function clears the slot
    auto next = hook ? std::make_shared<const Hook>(std::move(hook)) : nullptr;
    std::lock_guard lock(mutex_);
    hook_ = std::move(next);
    return *this;
  }
  HookSlot& operator=(std::nullptr_t) { return *this = Hook(); }
  // The callable in force, or null.
  std::shared_ptr<const Hook> get() const {
    std::lock_guard lock(mutex_);
    return hook_;
  }
  explicit operator bool() const { return get() != nullptr; }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<const Hook> hook_;
};

// Reports a whole percentage only when its band of ten (rounded down; -1 for unknown stays -1)
// differs from the last one reported. A fresh throttle reports its first known value at once.
class TensThrottle {
 public:
  // True when `pct` is due; it then counts as the last one reported.
  bool next(std::int64_t pct);
  std::int64_t shown() const { return shown_; }

 private:
  std::int64_t shown_ = -1;
};

// The whole percentage of `done` out of `total`, truncated; -1 when the total is unknown (0).
std::int64_t whole_percent(std::uint64_t done, std::uint64_t total);

}  // namespace support
