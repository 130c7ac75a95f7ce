// A read-only file system (an empty tmpfs) mounted on a folder for a test, and unmounted when the
// object goes, so that even root cannot write there. Mounting needs root and a system that lets
// it; refusal() then says why it could not, for the test's skip message.
//
//   support::testing::ReadOnlyMount read_only(dir / "read-only");
//   if (!read_only.refusal().empty()) GTEST_SKIP() << read_only.refusal();
//
// Thread rules: one thread.
#pragma once

#include <filesystem>
#include <string>

namespace support::testing {

class ReadOnlyMount {
 public:
  // Makes `folder` when it is missing.
  explicit ReadOnlyMount(std::filesystem::path folder);
  ~ReadOnlyMount();
  ReadOnlyMount(const ReadOnlyMount&) = delete;
  ReadOnlyMount& operator=(const ReadOnlyMount&) = delete;

  const std::filesystem::path& folder() const { return folder_; }
  // Why nothing is mounted; "" when the read-only file system is in place.
  const std::string& refusal() const { return refusal_; }

 private:
  std::filesystem::path folder_;
  std::string refusal_;
};

}  // namespace support::testing
