#include "support/testing/read_only_mount.h"

#include <sys/mount.h>

#include <cerrno>
#include <system_error>

namespace support::testing {

ReadOnlyMount::ReadOnlyMount(std::filesystem::path folder) : folder_(std::move(folder)) {
  std::filesystem::create_directories(folder_);
  // Private, as a folder of the user's own would be: a shared one is refused by the programs.
  if (::mount("tmpfs", folder_.c_str(), "tmpfs", MS_RDONLY | MS_NOSUID | MS_NODEV, "size=64k,mode=0700") != 0) {
    refusal_ = "a read-only file system cannot be mounted here (" + std::generic_category().message(errno) +
               "): mounting needs root and a system that allows it";
  }
}

ReadOnlyMount::~ReadOnlyMount() {
  // Detached, so that a file a failed test left open cannot keep the mount alive.
  if (refusal_.empty()) ::umount2(folder_.c_str(), MNT_DETACH);
}

}  // namespace support::testing
