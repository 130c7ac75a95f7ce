// Windows passes a child one command line, not an argument vector; this builds that line.
//
//   CreateProcessW(program, widen(windows_command_line({"C:\\Program Files\\app.exe", "--flag"})), ...);
#pragma once

#include <string>
#include <vector>

namespace support {

// One Windows command line from an argument vector, quoted so that the C runtime's parser
// gives back exactly the same arguments.
std::string windows_command_line(const std::vector<std::string>& argv);

}  // namespace support
