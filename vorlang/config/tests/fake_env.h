// An environment held in a map, for code that reads and writes variables through EnvWriter.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "vorlang/config/gpu.h"

namespace vorlang::testing {

struct FakeEnv {
  std::map<std::string, std::string> vars;
  EnvWriter writer() {
    return {[this](const std::string& n) -> std::optional<std::string> {
              auto it = vars.find(n);
              if (it == vars.end()) return std::nullopt;
              return it->second;
            },
            [this](const std::string& n, const std::string& v) { vars[n] = v; },
            [this](const std::string& n) { vars.erase(n); }};
  }
};

}  // namespace vorlang::testing
