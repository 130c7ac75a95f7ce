// The log of a test, and how often a text occurs in it.
#pragma once

#include <string>

#include "support/testing/log_capture.h"

namespace vorlang::testing {

class LogCapture : public support::testing::LogCapture {
 public:
  size_t count(const std::string& needle) const {
    const std::string all = text();
    size_t n = 0;
    for (size_t at = all.find(needle); at != std::string::npos; at = all.find(needle, at + 1)) ++n;
    return n;
  }
};

}  // namespace vorlang::testing
