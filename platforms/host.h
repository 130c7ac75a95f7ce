// What the platform functions run against: the platform value, the Windows calls, the speech
// interface and the paths of the macOS tools. Tests substitute fakes for any of them.
#pragma once

#include <chrono>
#include <string>

#include "platforms/platform.h"

namespace platforms {

class WindowsCalls;
class Sapi;

struct Host {
  Platform platform = PLATFORM;
  WindowsCalls* windows = nullptr;  // null: the build's own (windows_calls())
  Sapi* sapi = nullptr;             // null: the build's own (system_sapi())
  std::string say = "/usr/bin/say";
  std::string caffeinate = "/usr/bin/caffeinate";
  std::string sysctl = "/usr/sbin/sysctl";
  std::chrono::milliseconds sysctl_timeout{5000};
  std::string mac_opener = "open";
  std::string other_opener = "xdg-open";

  bool is_windows() const { return platform == Platform::windows; }
  bool is_mac() const { return platform == Platform::mac; }
  WindowsCalls& win() const;
  Sapi& speech() const;
};

}  // namespace platforms
