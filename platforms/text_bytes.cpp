#include "platforms/text_bytes.h"

#include <unicode/unistr.h>

namespace platforms {

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(bytes.data(), static_cast<int32_t>(bytes.size()))).toUTF8String(out);
  return out;
}

std::string first_chars(std::string_view text, std::size_t count) {
  auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  int32_t end = u.moveIndex32(0, static_cast<int32_t>(count));
  std::string out;
  u.tempSubString(0, end).toUTF8String(out);
  return out;
}

}  // namespace platforms
