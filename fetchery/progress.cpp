#include "fetchery/progress.h"

namespace fetchery {

ProgressSlot PROGRESS;

ProgressSlot& ProgressSlot::operator=(ProgressHook hook) {
  auto next = hook ? std::make_shared<const ProgressHook>(std::move(hook)) : nullptr;
  std::lock_guard lock(mutex_);
  hook_ = std::move(next);
  return *this;
}

ProgressSlot& ProgressSlot::operator=(std::nullptr_t) { return *this = ProgressHook(); }

std::shared_ptr<const ProgressHook> ProgressSlot::get() const {
  std::lock_guard lock(mutex_);
  return hook_;
}

namespace {
// Tens of a percentage, rounded down: -1 stays -1.
std::int64_t tens(std::int64_t pct) { return pct < 0 ? -1 : pct / 10; }
}  // namespace

void ProgressTens::update(std::uint64_t done, std::uint64_t total) {
  if (done <= last_done_) return;
  last_done_ = done;
  std::int64_t pct = total > 0 ? static_cast<std::int64_t>(done * 100 / total) : -1;
  auto hook = PROGRESS.get();
  if (!hook || tens(pct) == tens(shown_)) return;
  shown_ = pct;
  (*hook)(file_name_, static_cast<double>(done) / static_cast<double>(total));
}

}  // namespace fetchery
