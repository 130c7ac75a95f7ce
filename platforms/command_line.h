// Windows passes a child one command line, not an argument vector; this builds that line (the
// process layer of support needs it too, so it lives there).
//
//   create_process(windows_command_line({"C:\\Program Files\\app.exe", "--flag"}), ...);
#pragma once

#include "support/command_line.h"

namespace platforms {

using support::windows_command_line;

}  // namespace platforms
