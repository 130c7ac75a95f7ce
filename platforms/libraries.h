// Asking a shared library a question without keeping it: loads it privately, calls one of its
// functions that takes nothing and answers an int, and unloads it again. How the processor
// back-end's variants are scored before one is chosen.
//
//   std::optional<int> score = platforms::ask_library("libggml-cpu-haswell.so", "ggml_backend_score");
//
// Thread rules: none of its own; the system's loader serialises loads.
#pragma once

#include <filesystem>
#include <optional>

namespace platforms {

// The answer of `function` in `library`; nullopt when the library cannot be loaded or has no
// such function.
std::optional<int> ask_library(const std::filesystem::path& library, const char* function);

}  // namespace platforms
