// Shared pieces of the recordings tests: a pinned time zone, a captured log, small file tools.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/log.h"
#include "support/testing/wav_builder.h"
#include "support/testing/log_capture.h"
#include "support/testing/manual_clock.h"
#include "support/testing/temp_dir.h"

namespace vorlang::testing {

namespace fs = std::filesystem;

// Central European time with its daylight-saving rule, written out so no zone files are needed.
inline void pin_timezone() {
  ::setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  ::tzset();
}

// Epoch seconds of a local calendar time in the pinned zone.
inline double local_epoch(int year, int month, int day, int hour, int minute, int second) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  tm.tm_isdst = -1;
  return static_cast<double>(std::mktime(&tm));
}

// Every test of the module runs in the pinned zone with a log file of its own.
class RecordingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pin_timezone();
    log.emplace(support::log::Level::Info);
  }
  void TearDown() override { log.reset(); }

  std::string log_text() const { return log->text(); }
  std::string read(const fs::path& p) const { return support::read_file(p).value_or("<missing>"); }
  void write(const fs::path& p, const std::string& bytes) const {
    std::ofstream out(p, std::ios::binary);
    out << bytes;
  }
  // Sets a file's modification time to `age` seconds ago.
  void age(const fs::path& p, double seconds) const {
    fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::duration_cast<fs::file_time_type::duration>(
                                                                   std::chrono::duration<double>(seconds)));
  }

  support::testing::TempDir dir;
  std::optional<support::testing::LogCapture> log;
};

inline uint32_t u32_at(const std::string& bytes, size_t offset) {
  auto b = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(bytes.at(offset + k))); };
  return b(0) | b(1) << 8 | b(2) << 16 | b(3) << 24;
}

// A WAV file of `data_bytes` zero samples with a proper header at `rate`; without `sizes` both
// size fields are zero, as a writer that was killed before its first update leaves them.
inline std::string wav_bytes(int rate, size_t data_bytes, bool sizes = true) {
  support::testing::WavSpec spec;
  spec.rate = static_cast<uint32_t>(rate);
  if (!sizes) spec.declared_data = 0;
  std::string bytes = support::testing::wav_bytes(spec, std::string(data_bytes, '\0'));
  if (!sizes) bytes.replace(4, 4, 4, '\0');
  return bytes;
}

}  // namespace vorlang::testing
