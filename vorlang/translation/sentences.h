// The sentence split of the local translator: a sentence ends after ".", "!", "?", "…", "。",
// "！" or "？" wherever it stands, and takes the white space after it along.
//
//   split_sentences("Hola. ¿Cómo está?")   // {"Hola.", "¿Cómo está?"}
//   split_sentences("Son 3.5 kilos")       // {"Son 3.", "5 kilos"}
#pragma once

#include <string>
#include <vector>

namespace vorlang {

// The sentences of `text` (trimmed first), pieces empty after trimming left out; the kept pieces
// are not trimmed.
std::vector<std::string> split_sentences(const std::string& text);

}  // namespace vorlang
