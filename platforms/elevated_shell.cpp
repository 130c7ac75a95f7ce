/*
 * Starts a program through the shell's "runas" verb in a hidden window on Windows, turning the
 * UTF-8 arguments into UTF-16 first; other systems answer 0 and start nothing.
 */
#include "platforms/elevated_shell.h"

#ifdef _WIN32
// clang-format off
#include <windows.h>  // first: shellapi.h needs its types
#include <shellapi.h>
// clang-format on
#endif

namespace platforms {

#ifdef _WIN32
namespace {
std::wstring wide(const std::string& utf8) {
  if (utf8.empty()) return {};
  // The first call, with no buffer, only measures how many UTF-16 units the text needs, which
  // sizes the second call's output.
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}
}  // namespace

std::intptr_t run_elevated(const std::string& file, const std::string& parameters) {
  const std::wstring f = wide(file);
  const std::wstring p = wide(parameters);
  return reinterpret_cast<std::intptr_t>(::ShellExecuteW(nullptr, L"runas", f.c_str(), p.c_str(), nullptr, SW_HIDE));
}
#else
std::intptr_t run_elevated(const std::string&, const std::string&) { return 0; }
#endif

}  // namespace platforms
