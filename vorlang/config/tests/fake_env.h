// An environment held in a map, for code that reads variables through EnvReader or reads and
// writes them through EnvWriter.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>

#include "vorlang/config/constants.h"
#include "vorlang/config/gpu.h"

namespace vorlang::testing {

// Reads a fixed set of variables.
inline EnvReader env_of(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](const std::string& name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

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
