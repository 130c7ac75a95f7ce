// The list files of a staged update ("swap.txt", "remove.txt"): their lines and which names may
// be used.
//
//   for (const auto& name : launcher::read_list(update / "swap.txt", launcher::MAX_SWAPS))
//     if (launcher::swap_name_ok(name)) swap(name);
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace launcher {

inline constexpr std::size_t MAX_SWAPS = 64;
inline constexpr std::size_t MAX_REMOVALS = 4096;
inline constexpr std::size_t LIST_PIECE = 1023;  // longer lines give several entries

// The entries of a list file, in order: each line read in pieces of at most 1023 bytes, cut at
// its first carriage return or line feed, empty ones skipped; at most `limit` of them. nullopt
// when the file cannot be opened.
std::optional<std::vector<std::string>> read_list(const std::filesystem::path& file, std::size_t limit);
// The same, from the file's text.
std::vector<std::string> list_entries(const std::string& text, std::size_t limit);

// A top-level folder of the resources to replace whole: no "/", no "..", and none of the names
// that would replace the resources themselves or the update ("", ".", "update", "old-...").
bool swap_name_ok(const std::string& name);
// A file of the resources to delete: a relative path without "..".
bool remove_name_ok(const std::string& name);

}  // namespace launcher
