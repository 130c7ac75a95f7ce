// What the network checks run against: the platform as a value, the programs they start (from
// argument vectors, never a shell string) and the few system calls they make. Tests pass fake
// programs and a chosen platform, so every branch runs on any system.
//
//   NetworkTools tools;                        // this system's own
//   tools.platform = platforms::Platform::mac;
//   tools.ifconfig = fake_dir / "ifconfig";    // a script that prints fixture output
//   std::string out = run_tool({tools.ifconfig}, tools.mac_timeout);
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platforms/platform.h"

namespace pairwave {

struct NetworkTools {
  platforms::Platform platform = platforms::PLATFORM;
  std::string powershell = "powershell.exe";
  std::string socketfilterfw = "/usr/libexec/ApplicationFirewall/socketfilterfw";
  std::string ifconfig = "/sbin/ifconfig";
  std::chrono::milliseconds windows_timeout{30'000};
  std::chrono::milliseconds mac_timeout{10'000};
  // The running program's executable; throws when the system cannot tell.
  std::function<std::string()> executable;
  // The local source address toward a destination ("" when none): the route probe.
  std::function<std::string(const std::string&)> source_for;
  // Starts `file` with `parameters` elevated and hidden ("runas"); the shell's result code,
  // above 32 when the process was started.
  std::function<std::intptr_t(const std::string& file, const std::string& parameters)> run_elevated;

  bool windows() const { return platform == platforms::Platform::windows; }
  bool mac() const { return platform == platforms::Platform::mac; }
};

// The tools of this system.
NetworkTools system_network_tools();

// A tool that could not start or ran past its time-out; its text is what the log shows.
class ToolFailed : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Runs argv with nothing on its standard input and returns its standard output; the exit
// status is not looked at. Throws ToolFailed.
std::string run_tool(const std::vector<std::string>& argv, std::chrono::milliseconds timeout);

}  // namespace pairwave
