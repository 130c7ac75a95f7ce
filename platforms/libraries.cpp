#include "platforms/libraries.h"

#include <dlfcn.h>

namespace platforms {

std::optional<int> ask_library(const std::filesystem::path& library, const char* function) {
  using Question = int (*)();
  void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) return std::nullopt;
  std::optional<int> answer;
  if (auto fn = reinterpret_cast<Question>(dlsym(handle, function))) answer = fn();
  dlclose(handle);
  return answer;
}

}  // namespace platforms
