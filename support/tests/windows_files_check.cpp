// Links the Windows form of support's file calls and calendar into a program, so the cross-compile
// check also finds missing definitions (a C runtime or Win32 call MinGW lacks), not only syntax
// errors.
#include <ctime>

#include "support/calendar.h"
#include "support/files.h"

int main(int argc, char** argv) {
  // Never run: the calls are here for the linker to see.
  if (argc < 3) return 0;
  support::create_private_folders(argv[1]);
  support::write_file_atomic(std::filesystem::path(argv[1]) / "a.txt", "text", {.owner_only = true});
  support::copy_file_with_status(std::filesystem::path(argv[1]) / "a.txt", argv[2]);
  std::tm local = support::local_time(std::time(nullptr));
  std::tm utc = support::utc_time(std::time(nullptr));
  return support::make_private(argv[2]) ? 1 : local.tm_year + utc.tm_year;
}
