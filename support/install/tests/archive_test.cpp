/*
 * Checks ArchiveReader and extract_sanitized against archives made with write_archive. The reader
 * enforces the format the caller names. Each limit stops an unpack in both formats with little
 * written. An archive within the limits unpacks, and its traversing name is kept inside the output
 * folder.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "support/install/archive_reader.h"
#include "support/install/extract.h"
#include "support/install/testing/archive_writer.h"
#include "support/testing/temp_dir.h"

namespace support {
namespace {
namespace fs = std::filesystem;
using testing::Member;
using testing::TempDir;

bool empty_folder(const fs::path& folder) { return !fs::exists(folder) || fs::is_empty(folder); }

TEST(Archive, TheFormatTheNamePromisesIsChecked) {
  TempDir temp;
  const std::vector<Member> members = {{"voice/tokens.txt", "a b c"}};
  testing::write_archive(temp / "plain.tar.bz2", ArchiveFormat::TarBzip2, members, false);
  testing::write_archive(temp / "real.tar.bz2", ArchiveFormat::TarBzip2, members);
  testing::write_archive(temp / "real.zip", ArchiveFormat::Zip, members);
  // A plain tar fails the TarBzip2 check because the bzip2 filter is missing, not because of what
  // it holds.
  EXPECT_THROW(ArchiveReader(temp / "plain.tar.bz2", ArchiveFormat::TarBzip2), ArchiveError);
  EXPECT_THROW(ArchiveReader(temp / "real.zip", ArchiveFormat::TarBzip2), ArchiveError);
  EXPECT_THROW(ArchiveReader(temp / "real.tar.bz2", ArchiveFormat::Zip), ArchiveError);
  ArchiveReader reader(temp / "real.tar.bz2", ArchiveFormat::TarBzip2);
  ASSERT_TRUE(reader.next());
  EXPECT_EQ(reader.name(), "voice/tokens.txt");
}

// Each case unpacks an archive past one limit: the install is refused before it writes more
// than the limit allows.
TEST(Archive, WhatAnArchiveMayWriteIsCapped) {
  struct Case {
    const char* what;
    std::vector<Member> members;
    ArchiveLimits limits;
  };
  // With default limits the total cap is 100 times the archive's size, at least 1 MiB, and either
  // way far below the 20 MiB this member holds.
  const std::string zeros(20 << 20, '\0');  // compresses to a few hundred bytes
  ArchiveLimits small_member;
  small_member.max_member_bytes = 1000;
  ArchiveLimits small_total;
  small_total.max_total_bytes = 1500;
  ArchiveLimits few_members;
  few_members.max_members = 2;
  // Each member set just exceeds its limit: 2000 bytes against 1000, 1000 plus 1000 against 1500,
  // and three members against two.
  const std::vector<Case> cases = {
      {"ratio to the archive's size", {{"bomb/a", zeros}}, {}},
      {"one member", {{"m/a", std::string(2000, 'x')}}, small_member},
      {"all members", {{"m/a", std::string(1000, 'x')}, {"m/b", std::string(1000, 'y')}}, small_total},
      {"member count", {{"m/a", "1"}, {"m/b", "2"}, {"m/c", "3"}}, few_members},
  };
  for (const auto& c : cases) {
    for (auto format : {ArchiveFormat::Zip, ArchiveFormat::TarBzip2}) {
      TempDir temp;
      testing::write_archive(temp / "a", format, c.members);
      EXPECT_THROW(extract_sanitized(temp / "a", format, temp / "out", c.limits), ArchiveTooLarge) << c.what;
      std::uintmax_t written = 0;
      // The out folder exists even when the first member fails, because extract_sanitized creates
      // it before it opens the archive.
      for (const auto& entry : fs::recursive_directory_iterator(temp / "out")) {
        if (entry.is_regular_file()) written += entry.file_size();
      }
      // The 2 MiB bound checks that writing stopped near the cap, not after the whole member.
      EXPECT_LE(written, 2u << 20) << c.what;
    }
  }
}

// Model weights barely compress: 3 MiB of noise is well within the ratio.
TEST(Archive, ArchivesWithinTheLimitsUnpack) {
  TempDir temp;
  std::string noise(3 << 20, '\0');
  std::uint32_t state = 1;
  // A linear congruential generator seeded with 1 whose top byte fills each char (the first is
  // 60), so the data barely compresses and the ratio stays low.
  for (char& c : noise) c = static_cast<char>((state = state * 1664525u + 1013904223u) >> 24);
  testing::write_archive(temp / "a.zip", ArchiveFormat::Zip, {{"m/a", noise}, {"../b", "b"}});
  extract_sanitized(temp / "a.zip", ArchiveFormat::Zip, temp / "out");
  EXPECT_EQ(fs::file_size(temp / "out" / "m" / "a"), 3u << 20);
  // The "../b" member lands as out/b, because its ".." component is dropped, not followed.
  EXPECT_TRUE(fs::exists(temp / "out" / "b"));
  EXPECT_FALSE(empty_folder(temp / "out"));
}

}  // namespace
}  // namespace support
