// Libraries loaded as code at run time: whether one may be loaded at all, and asking one a
// question without keeping it. A library runs as this account once loaded, so it must pass the
// rule its program passes (entry_rights.h's judge_code): a plain file of this account's or root's
// in a folder of this account's or root's, neither writable by another account. How the processor
// back-end's variants are judged and scored before one is chosen, and what the launcher judges
// beside the program it starts.
//
//   platforms::GroupJudge judge;
//   if (auto refused = platforms::library_refusal(module, judge)) {  // never loaded
//     warn(platforms::refusal_sentence("ggml CPU variant " + module.string() + " is not loaded", *refused));
//   } else {
//     std::optional<int> score = platforms::ask_library(module, "ggml_backend_score");
//   }
//
// Thread rules: none of their own; the system's loader serialises loads (a GroupJudge is used by
// one thread at a time).
#pragma once

#include <cstddef>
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
  std::string why;   // "it belongs to another account", "other accounts can write in /p (mode 0777)"
  std::string mend;  // a step that mends it ("take their access away (chmod go-w /p)"); "" when none here does
};

// `refused` as one sentence for the log, after `what` ("ggml CPU variant /p/x.so is not loaded"):
// why, the rule, and what to do.
std::string refusal_sentence(const std::string& what, const LibraryRefusal& refused);

// Nullopt when the library at `file` may be loaded: a plain file (no link, pipe or device), this
// account's or root's, in a folder of this account's or root's (its real folder, links resolved),
// and neither writable by another account as `judge` judges it. The file is opened without
// waiting to be judged, never loaded; nothing is changed.
std::optional<LibraryRefusal> library_refusal(const std::filesystem::path& file, GroupJudge& judge);

// The bounds of library_folder_refusal's look below a folder: the loader looks in folders below
// it too (glibc-hwcaps/x86-64-v3).
inline constexpr int MAX_LIBRARY_FOLDER_DEPTH = 3;
inline constexpr std::size_t MAX_LIBRARY_FOLDER_ENTRIES = 10000;

// Nullopt when the system's loader may search `folder` for libraries (a folder put in front of its
// search path, where any library the program needs is taken from): `folder` and each folder from
// `top` down to it, and everything in `folder` within the bounds above, pass judge_code, a link
// with what it leads to. `why` names the first entry that does not, or says that the bounds
// stopped the look; nothing is opened or changed.
std::optional<LibraryRefusal> library_folder_refusal(const std::filesystem::path& folder,
                                                     const std::filesystem::path& top, GroupJudge& judge);

// The answer of `function` in `library`; nullopt when the library cannot be loaded or has no
// such function. Only a library that library_refusal passed is asked.
std::optional<int> ask_library(const std::filesystem::path& library, const char* function);

}  // namespace platforms
