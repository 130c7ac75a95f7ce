// Captures the lines the logger writes while a test runs.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

#include "support/log.h"
#include "support/testing_temp_dir.h"

namespace vorlang::testing {

class LogCapture {
 public:
  LogCapture() {
    support::log::reset();
    support::log::attach_file(dir_ / "test.log", 100000000, 1);
  }
  ~LogCapture() { support::log::reset(); }

  std::string text() const {
    std::ifstream in(dir_ / "test.log");
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }
  size_t count(const std::string& needle) const {
    const std::string all = text();
    size_t n = 0;
    for (size_t at = all.find(needle); at != std::string::npos; at = all.find(needle, at + 1)) ++n;
    return n;
  }

 private:
  support::testing::TempDir dir_;
};

}  // namespace vorlang::testing
