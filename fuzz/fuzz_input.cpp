/*
 * Keeps one scratch folder per process, made by mkdtemp on first use and removed with its contents
 * at exit; write_input truncates and rewrites a named file there, and throws when the write cannot
 * be flushed.
 */
#include "fuzz/fuzz_input.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace fuzz {

const std::filesystem::path& scratch_dir() {
  static const std::filesystem::path dir = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "vorlang-fuzz-XXXXXX").string();
    // mkdtemp replaces the X's inside the string's own buffer, so pattern then names the folder it
    // created.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create a scratch folder");
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(scratch_dir(), ec);
    });
    return std::filesystem::path(pattern);
  }();
  return dir;
}

std::filesystem::path write_input(const uint8_t* data, size_t size, const std::string& name) {
  const auto path = scratch_dir() / name;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
  return path;
}

}  // namespace fuzz
