// Collects the lines the logger writes during one test.
#pragma once

#include <string>

#include "support/files.h"
#include "support/log.h"
#include "support/testing_temp_dir.h"

namespace platforms::testing {

class LogCapture {
 public:
  LogCapture() {
    support::log::reset();
    support::log::set_threshold(support::log::Level::Debug);
    support::log::attach_file(dir_ / "test.log");
  }
  ~LogCapture() { support::log::reset(); }
  std::string text() const { return support::read_file(dir_ / "test.log").value_or(""); }

 private:
  support::testing::TempDir dir_;
};

}  // namespace platforms::testing
