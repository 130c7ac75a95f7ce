// Environment variables behind a seam: code that reads or writes them takes an EnvReader or an
// EnvWriter, the program passes the process environment and tests pass a map
// (support/testing/fake_env.h).
//
//   Constants c = Constants::read(support::process_env_reader(), cpus);
//   std::optional<double> grace = support::parse_env_float(env("RIRAZOZADEZ_GRACE_S").value_or("10"));
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace support {

// Reads one variable: its text when present (even empty), nullopt when absent.
using EnvReader = std::function<std::optional<std::string>(const std::string&)>;

// One variable of the process environment.
std::optional<std::string> env_value(const std::string& name);
EnvReader process_env_reader();

// Reads, sets and removes variables.
struct EnvWriter {
  EnvReader get;
  std::function<void(const std::string&, const std::string&)> set;
  std::function<void(const std::string&)> unset;
  // The process environment (set only before other threads start).
  static EnvWriter process();
};

// A number as a variable may give it: an optional sign, digits with an optional point and an
// optional exponent, with white space around; nullopt for anything else ("inf", "nan", hex, a
// decimal comma, a unit).
std::optional<double> parse_env_float(const std::string& text);

}  // namespace support
