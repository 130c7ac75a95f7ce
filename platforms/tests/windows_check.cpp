// Links the Windows-only calls into a program, so the cross-compile check also finds missing
// definitions, not only syntax errors.
#include "platforms/sapi.h"
#include "platforms/windows_calls.h"

int main() { return &platforms::system_sapi() != nullptr && &platforms::windows_calls() != nullptr ? 0 : 1; }
