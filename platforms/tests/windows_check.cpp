// Links the Windows-only calls into a program, so the cross-compile check also finds missing
// definitions, not only syntax errors.
#include "platforms/program.h"
#include "platforms/sapi.h"
#include "platforms/windows_calls.h"
#include "support/program_file.h"

int main(int argc, char** argv) {
  // Never run: any argument restarts the program, which only the linking needs to see.
  if (argc > 1) return platforms::replace_process({argv, argv + argc}).value();
  bool linked = &platforms::system_sapi() != nullptr && &platforms::windows_calls() != nullptr &&
                !support::program_folder().empty();
  return linked ? 0 : 1;
}
