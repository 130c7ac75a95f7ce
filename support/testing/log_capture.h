// Collects the lines the logger writes while it lives (every level from debug up).
//
//   support::testing::LogCapture log;
//   run_the_code();
//   EXPECT_TRUE(log.contains("WARNING disk full"));
#pragma once

#include <string>

#include "support/files.h"
#include "support/log.h"
#include "support/testing/temp_dir.h"

namespace support::testing {

class LogCapture {
 public:
  explicit LogCapture(support::log::Level threshold = support::log::Level::Debug) {
    support::log::reset();
    support::log::set_threshold(threshold);
    support::log::attach_file(dir_ / "test.log");
  }
  ~LogCapture() { support::log::reset(); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::string text() const { return support::read_file(dir_ / "test.log").value_or(""); }
  bool contains(const std::string& part) const { return text().find(part) != std::string::npos; }

 private:
  TempDir dir_;
};

}  // namespace support::testing
