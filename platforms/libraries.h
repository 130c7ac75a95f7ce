// Libraries loaded as code at run time: whether one may be loaded at all, and asking one a
// question without keeping it. A library runs as this account once loaded, so it must pass the
// rule its program passes (entry_rights.h's judge_code): a plain file of this account's or root's
// in a folder of this account's or root's, neither writable by another account. How the processor
// back-end's variants are judged and scored before one is chosen, and what the launcher judges
// beside the program it starts.
//
//   platforms::GroupJudge judge;
//   if (auto refused = platforms::library_refusal(module, judge)) {
//     warn(module, refused->why, refused->mend);  // never loaded
//   } else {
//     std::optional<int> score = platforms::ask_library(module, "ggml_backend_score");
//   }
//
// Thread rules: none of their own; the system's loader serialises loads (a GroupJudge is used by
// one thread at a time).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platforms/entry_rights.h"

namespace platforms {

// The processor modules shipped in the program's folder are named PROCESSOR_MODULE_PREFIX, a tag
// and PROCESSOR_MODULE_SUFFIX: "libggml-cpu-haswell.so".
inline constexpr std::string_view PROCESSOR_MODULE_PREFIX = "libggml-cpu-";
inline constexpr std::string_view PROCESSOR_MODULE_SUFFIX = ".so";

// Whether `name` is a shared library's file name ("libggml-cpu-haswell.so", "libwhisper.so.1",
// "libggml.dylib", "onnxruntime.dll"): what a program loads as code from its folder, the
// processor modules and the libraries linked to it from there.
bool library_file_name(std::string_view name);

// Why a library is never loaded, and what mends it.
struct LibraryRefusal {
  std::string why;   // "it belongs to another account", "other accounts can write in its folder /p (mode 0777)"
  std::string mend;  // a step that mends it ("take their access away (chmod go-w /p)"); "" when none here does
};

// Nullopt when the library at `file` may be loaded: a plain file (no link, pipe or device), this
// account's or root's, in a folder of this account's or root's (its real folder, links resolved),
// and neither writable by another account as `judge` judges it. The file is opened without
// waiting to be judged, never loaded; nothing is changed.
std::optional<LibraryRefusal> library_refusal(const std::filesystem::path& file, GroupJudge& judge);

// The answer of `function` in `library`; nullopt when the library cannot be loaded or has no
// such function. Only a library that library_refusal passed is asked.
std::optional<int> ask_library(const std::filesystem::path& library, const char* function);

}  // namespace platforms
