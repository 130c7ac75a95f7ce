// The secret in every phone address, and the file that remembers it with the link's on/off.
//
//   std::string code = new_pairing_code();                 // 22 URL-safe characters
//   LinkFile saved = read_link_file(dir / "phone.json");   // {on, token}
//   write_link_file(dir / "phone.json", {true, code});     // user-only, replaced in one step
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace pairwave {

// 16 bytes from the system's secure random source, URL-safe Base64 without padding.
std::string new_pairing_code();

// A saved code is kept when it has 20 to 100 characters, all of the URL-safe Base64 alphabet
// (anything else could never match a path segment, or would not fit a QR code).
bool usable_code(const std::string& code);

struct LinkFile {
  bool on = false;
  std::optional<std::string> token;  // a usable saved code
};

// Anything unreadable, not UTF-8, not JSON or not an object reads as an empty file.
LinkFile parse_link_file(const std::string& text);
// Only the user's own plain file is read (made private on the way); anything else at the name
// (a link, a pipe, another account's file) reads as an empty file, with a warning.
LinkFile read_link_file(const std::filesystem::path& path);
// {"on": ..., "token": ...} on one line, readable by the user only. Throws std::system_error.
void write_link_file(const std::filesystem::path& path, bool on, const std::string& token);

}  // namespace pairwave
