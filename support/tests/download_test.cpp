#include <gtest/gtest.h>

#include "support/download.h"
#include "support/files.h"
#include "support/testing/https_server.h"
#include "support/testing/temp_dir.h"

namespace fs = std::filesystem;
using support::DownloadError;
using support::DownloadOptions;
using support::testing::HttpsServer;
using support::testing::TempDir;

class DownloadTest : public ::testing::Test {
 protected:
  DownloadTest() : server(served.path()) {
    payload.assign(300000, 'x');
    for (size_t i = 0; i < payload.size(); i += 7) payload[i] = static_cast<char>('a' + i % 26);
    support::write_file_atomic(served / "model.bin", payload);
    options.ca_file = server.ca_file();
  }
  size_t files_in(const fs::path& folder) {
    return static_cast<size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
  }

  TempDir served, out;
  HttpsServer server;
  std::string payload;
  DownloadOptions options;
};

TEST_F(DownloadTest, WholeFileArrivesWithProgressAndOurUserAgent) {
  std::uint64_t last = 0;
  std::optional<std::uint64_t> total;
  options.progress = [&](std::uint64_t done, std::optional<std::uint64_t> t) {
    EXPECT_GE(done, last);
    last = done;
    total = t;
  };
  support::download_file(server.url("/model.bin"), out / "sub" / "model.bin", options);
  EXPECT_EQ(support::read_file(out / "sub" / "model.bin"), payload);
  EXPECT_EQ(last, payload.size());
  EXPECT_EQ(total, payload.size());
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["headers"]["User-Agent"], "Sprevo");
}

TEST_F(DownloadTest, FailuresLeaveNothingBehind) {
  server.cut("/model.bin", 1000);
  server.fail("/gone.bin", 404);
  EXPECT_THROW(support::download_file(server.url("/model.bin"), out / "model.bin", options), DownloadError);
  try {
    support::download_file(server.url("/gone.bin"), out / "gone.bin", options);
    FAIL() << "no error";
  } catch (const DownloadError& e) {
    EXPECT_EQ(e.status, 404);
  }
  EXPECT_EQ(files_in(out.path()), 0u);
}

TEST_F(DownloadTest, ExistingFileIsReplacedOnlyWhenTheNewOneIsWhole) {
  support::write_file_atomic(out / "model.bin", "old");
  server.cut("/model.bin", 10);
  EXPECT_THROW(support::download_file(server.url("/model.bin"), out / "model.bin", options), DownloadError);
  EXPECT_EQ(support::read_file(out / "model.bin"), "old");
}

TEST_F(DownloadTest, UntrustedCertificateIsRefused) {
  DownloadOptions plain;  // the system's store does not know the test certificate
  EXPECT_THROW(support::download_file(server.url("/model.bin"), out / "model.bin", plain), DownloadError);
  EXPECT_EQ(files_in(out.path()), 0u);
}

TEST_F(DownloadTest, RedirectsAreFollowedAndRequestsCarryBodies) {
  server.redirect("/latest.bin", "/model.bin");
  EXPECT_EQ(support::http_get(server.url("/latest.bin"), options), payload);
  options.headers = {"Content-Type: application/json"};
  auto response = support::http_request("POST", server.url("/missing"), "{}", options);
  EXPECT_EQ(response.status, 404);
  EXPECT_EQ(server.requests().back()["method"], "POST");
}
