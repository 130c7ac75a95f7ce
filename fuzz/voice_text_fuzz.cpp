// The Ukrainian text normaliser over any text a translation may bring: it never fails, whatever
// the numbers, symbols or bytes in it.
#include <string>

#include "sonatel/normaliser.h"
#include "support/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  const std::string text = support::utf8::repair(std::string(reinterpret_cast<const char*>(data), size));
  sonatel::uk_text(text);
  return 0;
}
