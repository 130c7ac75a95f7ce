// Asking Windows to start a program elevated (the user sees the system's consent prompt). Other
// systems have no such request: there the call answers 0 and starts nothing.
//
//   if (run_elevated("cmd.exe", "/c netsh ...") > 32) ...   // started
#pragma once

#include <cstdint>
#include <string>

namespace pairwave {

// ShellExecuteW(none, "runas", file, parameters, none, hidden); its result code.
std::intptr_t run_elevated(const std::string& file, const std::string& parameters);

}  // namespace pairwave
