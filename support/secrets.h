// Secrets kept out of what a service sends back. A cloud service may echo what it was sent, its
// key included, in an error body or an answer: plainly, JSON-escaped ("\u0041…"), URL-encoded
// ("%41…"), or a mix of these nested in any order ("%5Cu0041", "\u002541"), and sometimes only a
// part of it. Such text is blanked before it is logged, printed, shown on the page or cut to a
// length.
//
//   throw Error("Gemini 400: " + support::utf8::cut(support::without_secret(body, key), 300));
//   return support::json_without_secret(answer_json, key);
//
// Thread rules: plain functions.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "support/json.h"

namespace support {

// What a secret is replaced by.
inline constexpr std::string_view BLANKED_SECRET = "[key]";
// The shortest run of a secret's characters that is blanked on its own (a secret shorter than
// this is blanked only whole): a cut or partly echoed key shows none of its longer pieces.
inline constexpr std::size_t SECRET_RUN = 8;

// `text` with every run of at least SECRET_RUN consecutive characters of `secret` (the whole
// secret when it is shorter) replaced by BLANKED_SECRET, whatever mix of plain characters, JSON
// escapes and URL escapes, escaped again to any depth in any order, spells the run. The work grows
// with the text's length alone, however the escapes nest. Unchanged when the secret is empty.
std::string without_secret(std::string_view text, std::string_view secret);
// Every text inside `value`, member names too, blanked as by without_secret.
Json json_without_secret(const Json& value, std::string_view secret);

}  // namespace support
