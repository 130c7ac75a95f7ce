// The module-wide download progress hook and the rule that keeps its calls few.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace fetchery {

// (file name of the download's destination, share of the body received: 0 to 1)
using ProgressHook = std::function<void(const std::string& file_name, double fraction)>;

// A hook slot that may be assigned from one thread while downloads read it on others.
class ProgressSlot {
 public:
  ProgressSlot& operator=(ProgressHook hook);  // an empty function clears it
  ProgressSlot& operator=(std::nullptr_t);
  // The hook in force, or null.
  std::shared_ptr<const ProgressHook> get() const;
  explicit operator bool() const { return get() != nullptr; }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<const ProgressHook> hook_;
};

// Set by the engine once it is ready; the setup command leaves it unset.
extern ProgressSlot PROGRESS;

// Reports one download to PROGRESS: after each piece received, and only when the tens of the
// percentage changed since the last report (at most eleven reports for an announced length, none
// without one). The hook is read afresh for every piece.
class ProgressTens {
 public:
  explicit ProgressTens(std::string file_name) : file_name_(std::move(file_name)) {}
  // `done` bytes received of `total` (0: unknown). Calls with no new bytes are ignored.
  void update(std::uint64_t done, std::uint64_t total);

 private:
  std::string file_name_;
  std::uint64_t last_done_ = 0;
  std::int64_t shown_ = -1;
};

}  // namespace fetchery
