// What someone else could put at a name in a folder, for tests of code that must not read,
// follow or wait on it: a link, a pipe, or another account's file.
//
//   std::string skipped;
//   for (Planted kind : ALL_PLANTED) {
//     if (!plant(kind, dir / "settings.json", dir / "profile")) {  // not root
//       skipped += std::string(" ") + planted_name(kind) + ";";
//       continue;
//     }
//     EXPECT_EQ(read_own_file(dir / "settings.json", 100).refused, refusal_of(kind));
//   }
//   if (!skipped.empty()) GTEST_SKIP() << NOT_PLANTED << skipped;
//
// Thread rules: plain functions.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "support/files.h"

namespace support::testing {

enum class Planted { link, pipe, other_account };
inline constexpr Planted ALL_PLANTED[] = {Planted::link, Planted::pipe, Planted::other_account};

// An account that plants: "nobody" on Debian, or the one below it when the tests run as "nobody",
// so that a file handed to it is never the runner's own.
inline uid_t other_account() {
  constexpr uid_t NOBODY = 65534;
  return ::geteuid() == NOBODY ? NOBODY - 1 : NOBODY;
}

// Where a test says, with GTEST_SKIP, which of its rows it could not plant.
inline constexpr const char* NOT_PLANTED = "only root can hand a file to another account; not planted here:";

// Hands `path` (a link itself, never what it leads to) to other_account(); false when this
// machine cannot (only root hands a file over).
inline bool give_away(const std::filesystem::path& path) {
  return ::lchown(path.c_str(), other_account(), other_account()) == 0;
}

inline const char* planted_name(Planted kind) {
  switch (kind) {
    case Planted::link: return "a link";
    case Planted::pipe: return "a pipe";
    case Planted::other_account: return "another account's file";
  }
  return "";
}

// What a message that names what stands at the name calls `kind` (as support::what_stands_at).
inline const char* what_stands(Planted kind) {
  switch (kind) {
    case Planted::link: return "a symbolic link";
    case Planted::pipe: return "a pipe";
    case Planted::other_account: return "another account's file";
  }
  return "";
}

// Why code that reads only this account's own plain file refuses `kind`.
inline const char* refusal_of(Planted kind) {
  switch (kind) {
    case Planted::link: return "it is a symbolic link";
    case Planted::pipe: return "it is not a plain file";
    case Planted::other_account: return "it belongs to another account";
  }
  return "";
}

// Puts `kind` at `at`: a link to `target`, a pipe no one writes to, or a copy of `target`'s bytes
// that belongs to another account. False when this machine cannot (only root hands a file over).
inline bool plant(Planted kind, const std::filesystem::path& at, const std::filesystem::path& target) {
  switch (kind) {
    case Planted::link: {
      std::error_code error;
      std::filesystem::create_symlink(target, at, error);
      return !error;
    }
    case Planted::pipe: return ::mkfifo(at.c_str(), 0600) == 0;
    case Planted::other_account:
      std::ofstream(at, std::ios::binary) << read_file(target).value_or("");
      return give_away(at);
  }
  return false;
}

}  // namespace support::testing
