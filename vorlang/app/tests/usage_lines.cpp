// The usage lines that open these headers, compiled with the build so that they stay true (see
// cmake/UsageLines.cmake): each function takes as parameters what its header's lines take as
// given, and includes the lines. Nothing here runs.
#include <cstdio>
#include <filesystem>
#include <variant>

#include "vorlang/app/options.h"

int options_usage(int argc, char** argv, std::filesystem::path home) {
#include "vorlang/app/options.h.inc"
  return 0;
}
