// Links the Windows form of the child-process runner into a program, so the cross-compile check
// also finds missing definitions, not only syntax errors.
#include "support/process.h"

int main(int argc, char** argv) {
  // Never run: the calls are here for the linker to see.
  if (argc < 2) return 0;
  support::ProcessOptions options;
  options.env["VORLANG_CHECK"] = "1";
  options.input = "input";
  auto result = support::run_process({argv[1], "two words", "quote\"d"}, options);
  support::spawn_child({argv[1]}, {.quiet = true, .new_session = true});
  support::reap_later(0);
  support::ignore_broken_pipe();
  return result.exit_code;
}
