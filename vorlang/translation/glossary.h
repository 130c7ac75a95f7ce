// The user's key terms, read once from tab-separated files beside the program: finds them in a
// line and puts each term's replacement in its place before a Spanish line is translated.
//
//   Glossary glossary({here / "glossary.tsv", here / "glossary-clinic.tsv"});
//   std::vector<Term> terms = glossary.find("y qué onda, güey");
//   std::string fixed = glossary.normalize("WEY");
//
// File layout: a header line, then "term<TAB>meaning<TAB>note<TAB>replacement" per line (missing
// columns are empty, further ones ignored). A file that cannot be read or is not UTF-8 is skipped
// with a warning naming it; a missing one is skipped silently. Terms match whole words without
// regard to letter case; replacements are inserted literally.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platforms/platform.h"
#include "vorlang/translation/term.h"

namespace vorlang {

class Glossary {
 public:
  struct Row {
    std::u32string core;  // the term without "¿"/"?" at its ends, case-folded
    Term term;
    std::string replacement;  // empty: none
  };

  Glossary() = default;
  explicit Glossary(const std::vector<std::filesystem::path>& paths);

  // The terms of the rows that occur in `text`, in row order, each with the text as it occurs.
  std::vector<Term> find(const std::string& text) const;
  // `text` with every row's replacement put in place of its term, row after row.
  std::string normalize(const std::string& text) const;

  const std::vector<Row>& rows() const { return rows_; }

 private:
  void read(const std::filesystem::path& path);

  std::vector<Row> rows_;
};

// The files that start-up reads, in order: "glossary.tsv", then "glossary-*.tsv" by name. On
// Windows, whose file names ignore letter case, the pattern and the order ignore it too.
std::vector<std::filesystem::path> glossary_files(const std::filesystem::path& folder,
                                                  platforms::Platform platform = platforms::PLATFORM);

}  // namespace vorlang
