// The folders the programs read and write inside the data folder, looked at for what is not
// this account's alone: an entry of another account, or a folder or plain file that others can
// write (as entry_rights.h judges it). A folder whose files the programs take as they find them
// (the models, the model cache) is looked at through the data folder's entry that holds it
// ("models" for "models/voices/uk"), with all that lies below that entry. A recordings folder is
// looked at by its folders alone: the data folder's entry that holds it and each folder on the way
// down to it, whose owners and write bits decide who can add entries there. What it holds is not
// listed: the program judges each recording and transcript where it opens it, so a folder that
// grows by a file or two a call costs a start nothing.
// Links are looked at, never followed. Every program looks at every start, so the look through an
// entry is bounded: MAX_TREE_DEPTH levels below the data folder (so no name it looks at is longer
// than the system can look at) and MAX_TREE_ENTRIES entries for each entry looked through,
// whatever the others hold; an entry whose look a bound stopped says so (`unfinished`) rather than
// passing for looked through.
//
//   for (const platforms::NotAlone& found : platforms::not_alone_in(data, {data / "models"}, {out}))
//     if (found.foreign) refuse(*found.foreign);  // else found.open names what others can write
//
// Thread rules: a plain function. On Windows it finds nothing: folders there are private through
// their access lists.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "platforms/entry_rights.h"

namespace platforms {

inline constexpr int MAX_TREE_DEPTH = 8;
inline constexpr std::size_t MAX_TREE_ENTRIES = 10000;

struct OpenEntry {
  std::filesystem::path path;
  std::uint32_t mode = 0;  // its permission bits
  bool folder = false;     // a folder, else a plain file
  Writers writers;         // what lets others write it
};

// One entry of the data folder that holds what is not the user's alone.
struct NotAlone {
  std::filesystem::path entry;                   // "<data>/models"
  std::optional<std::filesystem::path> foreign;  // the first entry found there that is another account's
  std::optional<OpenEntry> open;                 // the first found there that others can write
  bool unfinished = false;                       // a bound stopped the look before all was seen
};

// Whose entries count as the user's: in the data folder only the user's own; in the program's
// folder, which root may have installed, root's too.
enum class Owners { user, user_or_root };

// `used`: the folders whose files the program reads as they are, `recordings`: the folders it
// keeps recordings in (both made absolute against the working folder); those that do not lie
// inside `data` are not looked at, and a recordings folder in an entry that holds a used folder is
// looked through with it. Only entries with a finding (an unfinished look among them) are
// returned, each once: those holding a recordings folder first, then the others in the order of
// `used`.
std::vector<NotAlone> not_alone_in(const std::filesystem::path& data, const std::vector<std::filesystem::path>& used,
                                   const std::vector<std::filesystem::path>& recordings = {},
                                   Owners owners = Owners::user);

}  // namespace platforms
