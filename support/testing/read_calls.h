// How many read calls this process has made so far, as the system counts them (Linux's
// /proc/self/io), for tests and benchmarks that show how a file is read.
//
//   const long before = support::testing::read_calls();
//   load(model);
//   EXPECT_LT(support::testing::read_calls() - before, 1000);
//
// Threads: any thread; the count is the whole process's.
#pragma once

#include <fstream>
#include <stdexcept>
#include <string>

namespace support::testing {

inline long read_calls() {
  std::ifstream io("/proc/self/io");
  std::string key;
  long value = 0;
  while (io >> key >> value) {
    if (key == "syscr:") return value;
  }
  throw std::runtime_error("/proc/self/io has no count of read calls");
}

}  // namespace support::testing
