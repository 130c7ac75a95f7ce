// Tests of "only the named bundle is trusted": runs a piece of a test in a child process that
// sees a folder holding one test authority in place of the system's store of authorities
// (/etc/ssl/certs, both its hashed files and its ca-certificates.crt). The child has a private
// mount namespace, so nothing outside it changes; it needs root, and is refused where namespaces
// are not permitted (the test then skips with the reason).
//
//   const auto run = support::testing::with_system_store(server.ca_file(), [&] {
//     return refused(client with the shipped bundle) ? "" : "accepted with the system's store";
//   });
//   if (!run.ran) GTEST_SKIP() << run.refusal;
//   EXPECT_EQ(run.report, "");
//
// Thread rules: call it from a test's own thread while no other thread of the test process runs
// (the child is a fork of it).
#pragma once

#include <filesystem>
#include <functional>
#include <string>

namespace support::testing {

struct SystemStoreRun {
  bool ran = false;     // false: this machine gave the child no private system store
  std::string refusal;  // why not
  std::string report;   // what `body` returned ("" by convention when all went as expected)
};

// `authority`: a PEM certificate that the child's system store trusts, and nothing else.
SystemStoreRun with_system_store(const std::filesystem::path& authority, const std::function<std::string()>& body);

}  // namespace support::testing
