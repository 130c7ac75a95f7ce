// Captures the process log of one test into a file and reads its lines back.
#pragma once

#include <string>
#include <vector>

#include "support/files.h"
#include "support/log.h"
#include "support/testing_temp_dir.h"
#include "support/text.h"

namespace vorlang::recognition::testing {

class LogCapture {
 public:
  LogCapture() { support::log::attach_file(dir_ / "test.log"); }
  ~LogCapture() { support::log::reset(); }
  std::vector<std::string> lines() const {
    return support::text::split_lines(support::read_file(dir_ / "test.log").value_or(""));
  }
  // The lines that contain `part`.
  std::vector<std::string> with(const std::string& part) const {
    std::vector<std::string> out;
    for (const auto& l : lines())
      if (l.find(part) != std::string::npos) out.push_back(l);
    return out;
  }
  std::string all() const { return support::text::join(lines(), "\n"); }

 private:
  support::testing::TempDir dir_;
};

}  // namespace vorlang::recognition::testing
