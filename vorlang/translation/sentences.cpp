#include "vorlang/translation/sentences.h"

#include "support/text.h"
#include "support/utf8.h"

namespace vorlang {
namespace {

bool ends_sentence(char32_t c) {
  switch (c) {
    case U'.': case U'!': case U'?': case U'…': case U'。': case U'！': case U'？': return true;
    default: return false;
  }
}

bool blank(const std::u32string& piece) {
  for (char32_t c : piece)
    if (!support::text::is_space(c)) return false;
  return true;
}

}  // namespace

std::vector<std::string> split_sentences(const std::string& text) {
  const std::u32string points = support::utf8::decode(support::text::strip(text));
  std::vector<std::string> sentences;
  auto keep = [&](const std::u32string& piece) {
    if (!blank(piece)) sentences.push_back(support::utf8::encode(piece));
  };
  std::u32string piece;
  for (size_t i = 0; i < points.size(); ++i) {
    piece.push_back(points[i]);
    if (!ends_sentence(points[i])) continue;
    keep(piece);
    piece.clear();
    while (i + 1 < points.size() && support::text::is_space(points[i + 1])) ++i;
  }
  keep(piece);
  return sentences;
}

}  // namespace vorlang
