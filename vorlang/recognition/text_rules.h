// The text rules every recogniser applies: whether a line ends a sentence, the clean-up that
// turns raw recognised text into a line (or into "" for no speech), and the guess of a text's
// language among the call's languages. Pure functions over fixed word tables; any thread.
//
//   clean_text("  Hola.  ")                        -> "Hola."
//   clean_text("Um, uh...")                        -> ""
//   guess_lang("¿Dónde está?", std::nullopt, {"en", "es"}) -> "es"
//   ends_sentence("Wait...")                       -> false
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vorlang::recognition {

// The languages a call allows when it names none.
const std::vector<std::string>& default_languages();

// True when the text, less trailing blanks, quotes and closing parentheses, ends in ".", "?"
// or "!" but not in "...".
bool ends_sentence(std::string_view text);

// The stripped text, or "" when it is punctuation only, filler sounds only, or holds a junk
// phrase (subtitle credits, calls to subscribe and the like).
std::string clean_text(std::string_view text);

// The language of `text` among `allowed` (empty: "es", "en"): by writing system first, then by
// common words and spelling marks; `usual` (when allowed), else the first allowed language,
// when that gives no clear answer. Always one of `allowed`.
std::string guess_lang(std::string_view text, const std::optional<std::string>& usual,
                       std::span<const std::string> allowed = {});

}  // namespace vorlang::recognition
