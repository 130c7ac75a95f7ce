// The page's POST bodies: parsed as the routes parse them, every member read in each of the
// ways a route reads it, and the text also taken as a page id.
#include <string>

#include "vorlang/web/request_values.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  vorlang::web::page_id(text);
  const auto body = vorlang::web::parse_body(text);
  if (!body) return 0;
  for (const auto& [key, value] : body->items()) {
    vorlang::web::as_flag(*body, key);
    vorlang::web::as_text(*body, key);
    vorlang::web::as_integer(*body, key, -1);
  }
  return 0;
}
