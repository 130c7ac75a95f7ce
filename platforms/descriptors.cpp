/*
 * Reads and raises the process's open-descriptor limit through getrlimit and setrlimit on
 * RLIMIT_NOFILE, and tests whether descriptor 2 is open. On Windows the limit calls answer nullopt
 * or the ceiling, and the test asks whether handle 2 maps to a system handle.
 */
#include "platforms/descriptors.h"

#if defined(_WIN32)
#include <io.h>
#else
#include <fcntl.h>
#include <sys/resource.h>
#endif

#include <algorithm>

namespace platforms {

#if defined(_WIN32)

std::optional<DescriptorLimit> raise_descriptor_limit(std::uint64_t) { return std::nullopt; }

std::uint64_t descriptor_limit(std::uint64_t ceiling) { return ceiling; }

bool standard_error_open() { return ::_get_osfhandle(2) != -1; }

#else

std::optional<DescriptorLimit> raise_descriptor_limit(std::uint64_t ceiling) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return std::nullopt;
  DescriptorLimit result{static_cast<std::uint64_t>(limit.rlim_cur), static_cast<std::uint64_t>(limit.rlim_cur)};
  // An unlimited hard limit is never asked for: with hard limit 4096 and ceiling 65536, wanted is
  // 4096; with an unlimited one, 65536.
  const rlim_t wanted = limit.rlim_max == RLIM_INFINITY ? static_cast<rlim_t>(ceiling)
                                                        : std::min(limit.rlim_max, static_cast<rlim_t>(ceiling));
  // An unlimited soft limit, or one already at or above wanted, is left alone, so before and now
  // stay equal.
  if (limit.rlim_cur != RLIM_INFINITY && wanted > limit.rlim_cur) {
    rlimit raised = limit;
    raised.rlim_cur = wanted;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) result.now = static_cast<std::uint64_t>(wanted);
  }
  return result;
}

std::uint64_t descriptor_limit(std::uint64_t ceiling) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return ceiling;
  return std::min(static_cast<std::uint64_t>(limit.rlim_cur), ceiling);
}

bool standard_error_open() { return ::fcntl(2, F_GETFD) != -1; }

#endif

}  // namespace platforms
