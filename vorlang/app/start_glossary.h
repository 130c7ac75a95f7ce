// Where the glossary files are: the main one beside the program, then any extra ones.
//
//   Glossary glossary(vorlang::glossary_paths(module.HERE));
#pragma once

#include <filesystem>
#include <vector>

namespace vorlang {

// "glossary.tsv" in `here` (whether or not it exists), then every "glossary-*.tsv" there in
// ascending path order.
std::vector<std::filesystem::path> glossary_paths(const std::filesystem::path& here);

}  // namespace vorlang
