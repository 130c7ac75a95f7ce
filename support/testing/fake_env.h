// Environments for tests: a map behind the EnvReader / EnvWriter seam, and a process variable
// set for one scope.
//
//   support::testing::FakeEnv env;
//   env.vars["PATH"] = "/bin";
//   cuda_setup(probe, env.writer());
//   support::testing::ScopedEnv home("HOME", "/tmp/x");  // restored when it goes
#pragma once

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

#include "support/env.h"

namespace support::testing {

// Reads from a fixed set of variables.
inline EnvReader env_of(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](const std::string& name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

// Variables that the code under test reads and changes.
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

// Sets (or, for a null value, removes) one process variable and puts the old state back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name), old_(env_value(name)) {
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace support::testing
