// Windows passes a child one command line, not an argument vector; this builds that line.
//
//   create_process(windows_command_line({"C:\\Program Files\\app.exe", "--flag"}), ...);
#pragma once

#include <string>
#include <vector>

namespace platforms {

// One Windows command line from an argument vector, quoted so that the C runtime's parser
// gives back exactly the same arguments.
std::string windows_command_line(const std::vector<std::string>& argv);

}  // namespace platforms
