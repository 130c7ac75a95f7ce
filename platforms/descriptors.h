// The process's limit on open descriptors. Every connection, file and device holds one; the
// usual soft limit (often 1024, sometimes 256) is far below what the system allows, so the
// program raises it at start toward the hard limit.
//
//   if (auto limit = platforms::raise_descriptor_limit()) use(limit->now);
//   const std::uint64_t most = platforms::descriptor_limit();   // later, to size the servers
//
// Thread rules: call raise_descriptor_limit once at start, before the servers run;
// descriptor_limit and standard_error_open from any thread.
#pragma once

#include <cstdint>
#include <optional>

namespace platforms {

struct DescriptorLimit {
  std::uint64_t before = 0;  // the soft limit found
  std::uint64_t now = 0;     // the soft limit in force afterwards
};

// Raises the soft limit to the hard limit, or to `ceiling` when the hard limit is higher (no
// program needs more, and some systems refuse an unlimited value). Never lowers it. Nullopt
// where the system has no such limit (Windows) or it cannot be read.
std::optional<DescriptorLimit> raise_descriptor_limit(std::uint64_t ceiling = 65536);

// The soft limit in force, or `ceiling` where it is higher, unlimited or unknown (Windows, whose
// handles have no such small limit).
std::uint64_t descriptor_limit(std::uint64_t ceiling = 65536);

// Whether the process has a standard error stream to write to (a program started from a desktop
// icon may have none).
bool standard_error_open();

}  // namespace platforms
