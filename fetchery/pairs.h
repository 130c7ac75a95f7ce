// Translation pairs installed on demand: from the mirror named in "mirror.json" (checked against
// its SHA-256 digest), else converted from the OPUS-MT archive.
//
//   fetchery::pair(context, "de-en");  // nothing happens when <models>/de-en/model.bin is there
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

#include "fetchery/context.h"

namespace fetchery {

// A pair name the catalogue does not hold.
class UnknownPair : public std::out_of_range {
 public:
  using std::out_of_range::out_of_range;
};

// A mirror attempt that failed (digest, member names, "mirror.json" content).
class MirrorError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Installs pair `p` unless its "model.bin" is there: the mirror first, then OPUS-MT. A failed
// mirror attempt is logged and falls back; OPUS-MT errors reach the caller.
void pair(const Context& context, const std::string& p);

// Installs pair `p` from the mirror. False when the mirror offers nothing for it; every error
// of an attempt is raised, and a failed attempt leaves nothing behind.
bool mirrored(const Context& context, const std::string& p);

// Writes an installed pair folder as a mirror archive (Deflate, members by name). Returns dest.
std::filesystem::path pack_pair(const Context& context, const std::string& p, const std::filesystem::path& dest);

// The same three with the program's context.
void pair(const std::string& p);
bool mirrored(const std::string& p);
std::filesystem::path pack_pair(const std::string& p, const std::filesystem::path& dest);

}  // namespace fetchery
