#include "launcher/update_lists.h"

#include <algorithm>
#include <array>
#include <fstream>

namespace launcher {

std::vector<std::string> list_entries(const std::string& text, std::size_t limit) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos < text.size() && out.size() < limit) {
    // One piece: up to and including a line feed, at most LIST_PIECE bytes.
    std::size_t end = text.find('\n', pos);
    std::size_t piece_end = end == std::string::npos ? text.size() : end + 1;
    if (piece_end - pos > LIST_PIECE) piece_end = pos + LIST_PIECE;
    std::string piece = text.substr(pos, piece_end - pos);
    pos = piece_end;
    piece = piece.substr(0, piece.find_first_of("\r\n"));
    if (!piece.empty()) out.push_back(std::move(piece));
  }
  return out;
}

std::optional<std::vector<std::string>> read_list(const std::filesystem::path& file, std::size_t limit) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  // Enough for `limit` full pieces and as many empty lines again; the rest is never used. Read
  // in blocks, so that a short list costs a block, not the whole allowance.
  const std::size_t most = limit * (LIST_PIECE + 1) * 2;
  std::string text;
  std::array<char, 65536> block;
  while (text.size() < most && in) {
    in.read(block.data(), static_cast<std::streamsize>(std::min(block.size(), most - text.size())));
    text.append(block.data(), static_cast<std::size_t>(in.gcount()));
  }
  return list_entries(text, limit);
}

bool swap_name_ok(const std::string& name) {
  if (name.empty() || name == "." || name == "update" || name.rfind("old-", 0) == 0) return false;
  return name.find('/') == std::string::npos && name.find("..") == std::string::npos;
}

bool remove_name_ok(const std::string& name) {
  return !name.empty() && name.front() != '/' && name.find("..") == std::string::npos;
}

}  // namespace launcher
