/*
 * Tests for fetch, which downloads a URL into a destination file. The body goes first into a
 * ".part" file beside the destination and replaces the destination only when the download
 * completes. While it runs, fetch prints the URL's last part to stdout and reports progress
 * through the global PROGRESS hook. Each test gets a local HTTPS server from ModelsTest, and the
 * settings trust only that server's certificate authority unless a test changes settings_.ca_file.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "fetchery/fetch.h"
#include "fetchery/progress.h"
#include "fetchery/tests/fixtures.h"
#include "support/download.h"
#include "support/testing/system_store.h"

namespace fetchery::testing {
namespace {
namespace fs = std::filesystem;

class FetchTest : public ModelsTest {
 protected:
  void SetUp() override {
    ModelsTest::SetUp();
    // 3 MiB plus 123 bytes, so the body takes four 1 MiB reads and the last one is short.
    body = std::string(3 * (1 << 20) + 123, 'x');
    write_text(served("/files/x.tar.bz2"), body);
    fs::create_directories(temp_ / "dest");
  }
  std::string body;
};

TEST_F(FetchTest, StoresTheBodyAndNamesTheUrlsLastPart) {
  std::vector<std::pair<std::string, double>> reports;
  // The hook captures locals by reference, so it must not outlive the test; ModelsTest::TearDown
  // sets PROGRESS back to null.
  PROGRESS = [&](const std::string& name, double fraction) { reports.emplace_back(name, fraction); };
  ::testing::internal::CaptureStdout();
  fetch(settings_, server_->url("/files/x.tar.bz2"), temp_ / "dest" / "other.bin");
  // The printed name comes from the URL's last part, while the hook is given the destination's
  // file name, as the checks below show.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "  downloading x.tar.bz2 ...\n");
  EXPECT_EQ(read_text(temp_ / "dest" / "other.bin"), body);
  // After a complete download nothing is left beside the destination, not even the ".part" file.
  EXPECT_EQ(listing(temp_ / "dest"), std::vector<std::string>{"other.bin"});
  ASSERT_FALSE(reports.empty());
  // The expected lists in the next test show one report for the first read and one for each read
  // that reaches a new tenth of the size, so there are at most 11.
  EXPECT_LE(reports.size(), 11u);
  EXPECT_EQ(reports.back().first, "other.bin");
  EXPECT_DOUBLE_EQ(reports.back().second, 1.0);
  auto requests = server_->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["headers"]["User-Agent"], "Sprevo");
}

// Reports follow 1 MiB reads, whatever pieces the network delivers.
TEST_F(FetchTest, A25MiBBodyIsReportedAfterReadsOfOneMiB) {
  write_text(served("/files/big.bin"), std::string(25 << 20, 'b'));
  std::vector<double> fractions;
  PROGRESS = [&](const std::string&, double fraction) { fractions.push_back(fraction); };
  ::testing::internal::CaptureStdout();
  fetch(settings_, server_->url("/files/big.bin"), temp_ / "dest" / "big.bin");
  ::testing::internal::GetCapturedStdout();
  // 25 reads of 1 MiB each: the first read gives 1/25 = 0.04, read 3 gives 0.12 (past 0.1), read 5
  // gives 0.2, read 8 gives 0.32, and so on up to read 25, which gives 1.0.
  const std::vector<double> expected = {0.04, 0.12, 0.2, 0.32, 0.4, 0.52, 0.6, 0.72, 0.8, 0.92, 1.0};
  ASSERT_EQ(fractions.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_DOUBLE_EQ(fractions[i], expected[i]);
}

TEST_F(FetchTest, DownloadCutInTheMiddleLeavesTheOldFile) {
  write_text(temp_ / "dest" / "x.tar.bz2", "old");
  // The server stops sending after the first 1 MiB of the body, so fetch sees a short body and
  // throws.
  server_->cut("/files/x.tar.bz2", 1 << 20);
  ::testing::internal::CaptureStdout();
  EXPECT_THROW(fetch(settings_, server_->url("/files/x.tar.bz2"), temp_ / "dest" / "x.tar.bz2"),
               support::DownloadError);
  EXPECT_EQ(read_text(temp_ / "dest" / "x.tar.bz2"), "old");
  // What arrived stays in the partial file; the next fetch empties it and starts over.
  EXPECT_EQ(listing(temp_ / "dest"), (std::vector<std::string>{"x.tar.bz2", "x.tar.bz2.part"}));
  EXPECT_EQ(read_text(temp_ / "dest" / "x.tar.bz2.part"), body.substr(0, 1 << 20));
  server_->clear("/files/x.tar.bz2");
  fetch(settings_, server_->url("/files/x.tar.bz2"), temp_ / "dest" / "x.tar.bz2");
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(read_text(temp_ / "dest" / "x.tar.bz2"), body);
  EXPECT_EQ(listing(temp_ / "dest"), std::vector<std::string>{"x.tar.bz2"});
  // The retry asks for the whole body again and does not resume from the bytes already in the
  // ".part" file.
  EXPECT_FALSE(server_->requests().back()["headers"].contains("Range"));
}

TEST_F(FetchTest, FailureStatusAndMissingFolderFail) {
  server_->fail("/files/x.tar.bz2", 500);
  ::testing::internal::CaptureStdout();
  EXPECT_THROW(fetch(settings_, server_->url("/files/x.tar.bz2"), temp_ / "dest" / "a"), support::DownloadError);
  // A destination whose folder does not exist fails with std::system_error rather than
  // DownloadError, and fetch does not create the folder.
  EXPECT_THROW(fetch(settings_, server_->url("/files/x.tar.bz2"), temp_ / "nowhere" / "a"), std::system_error);
  ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(listing(temp_ / "dest").empty());
  EXPECT_FALSE(fs::exists(temp_ / "nowhere"));
}

TEST_F(FetchTest, AnUntrustedCertificateIsRefused) {
  // With no bundle set, trust comes from the system's store, which does not hold the test server's
  // authority here.
  settings_.ca_file.reset();
  ::testing::internal::CaptureStdout();
  EXPECT_THROW(fetch(settings_, server_->url("/files/x.tar.bz2"), temp_ / "dest" / "a"), support::DownloadError);
  ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(listing(temp_ / "dest").empty());
}

// The bundle the build ships beside the programs lists public authorities only: the test
// server's own certificate is not among them, so the server is refused.
TEST_F(FetchTest, TheShippedBundleRefusesAServerItDoesNotList) {
  ASSERT_TRUE(fs::is_regular_file(SHIPPED_CA_BUNDLE));
  settings_.ca_file = SHIPPED_CA_BUNDLE;
  ::testing::internal::CaptureStdout();
  EXPECT_THROW(fetch(settings_, server_->url("/files/x.tar.bz2"), temp_ / "dest" / "a"), support::DownloadError);
  ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(listing(temp_ / "dest").empty());
}

// The shipped bundle is the only trust: a server whose authority only the system's store holds is
// refused, though without a bundle that same store lets it through.
TEST_F(FetchTest, TheShippedBundleIsTheOnlyTrustEvenWhereTheSystemTrustsTheServer) {
  // with_system_store puts the server's authority into the system's store for the length of the
  // lambda. The lambda returns a report of each result that differs from what is expected.
  const auto run = support::testing::with_system_store(server_->ca_file(), [&] {
    std::string report;
    settings_.ca_file = SHIPPED_CA_BUNDLE;
    try {
      fetch(settings_, server_->url("/files/x.tar.bz2"), temp_ / "dest" / "a");
      report += "the shipped bundle let the system's store trust the server\n";
    } catch (const support::DownloadError&) {
    }
    settings_.ca_file.reset();
    try {
      fetch(settings_, server_->url("/files/x.tar.bz2"), temp_ / "dest" / "b");
    } catch (const support::DownloadError& e) {
      report += std::string("the system's store was not used: ") + e.what() + "\n";
    }
    return report;
  });
  // If the helper could not set up the system's store, the test is skipped with the helper's
  // explanation.
  if (!run.ran) GTEST_SKIP() << run.refusal;
  EXPECT_EQ(run.report, "");
}

TEST_F(FetchTest, AMissingBundleFailsBeforeAnyRequest) {
  // The path points at a file that was never created inside the program folder.
  settings_.ca_file = temp_ / "app" / "cacert.pem";
  ::testing::internal::CaptureStdout();
  try {
    fetch(settings_, server_->url("/files/x.tar.bz2"), temp_ / "dest" / "a");
    ADD_FAILURE() << "no error";
  } catch (const support::DownloadError& error) {
    EXPECT_NE(std::string(error.what()).find("cacert.pem is missing"), std::string::npos) << error.what();
  }
  ::testing::internal::GetCapturedStdout();
  // The check on the bundle happens before any connection, so the server records no request.
  EXPECT_TRUE(server_->requests().empty());
  EXPECT_TRUE(listing(temp_ / "dest").empty());
}

TEST_F(FetchTest, AnErrorOfTheHookFailsTheDownload) {
  // An exception from the hook propagates out of fetch unchanged.
  PROGRESS = [](const std::string&, double) { throw std::runtime_error("hook broke"); };
  ::testing::internal::CaptureStdout();
  try {
    fetch(settings_, server_->url("/files/x.tar.bz2"), temp_ / "dest" / "a");
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "hook broke");
  }
  ::testing::internal::GetCapturedStdout();
  // The download stops at the first report, so only the partial file remains and no destination is
  // created.
  EXPECT_EQ(listing(temp_ / "dest"), std::vector<std::string>{"a.part"});
}

}  // namespace
}  // namespace fetchery::testing
