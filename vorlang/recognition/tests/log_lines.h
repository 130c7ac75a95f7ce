// The lines of a captured log that hold a given text.
#pragma once

#include <string>
#include <vector>

#include "support/testing/log_capture.h"
#include "support/text.h"

namespace vorlang::recognition::testing {

inline std::vector<std::string> log_lines(const support::testing::LogCapture& log, const std::string& part = "") {
  std::vector<std::string> out;
  for (const auto& line : support::text::split_lines(log.text()))
    if (line.find(part) != std::string::npos) out.push_back(line);
  return out;
}

}  // namespace vorlang::recognition::testing
