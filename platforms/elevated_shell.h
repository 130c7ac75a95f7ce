// Asking Windows to start a program elevated (the user sees the system's consent prompt). Other
// systems have no such request: there the call answers 0 and starts nothing.
//
//   if (platforms::run_elevated("cmd.exe", "/c netsh ...") > 32) ...   // started
//
// Thread rules: none; each call stands alone.
#pragma once

#include <cstdint>
#include <string>

namespace platforms {

// ShellExecuteW(none, "runas", file, parameters, none, hidden); its result code.
std::intptr_t run_elevated(const std::string& file, const std::string& parameters);

}  // namespace platforms
