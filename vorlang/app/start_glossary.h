// The one glossary of the process, as start-up reads it from the program's folder: the files
// that glossary_files lists there ("glossary.tsv", then every "glossary-*.tsv" by name).
//
//   auto glossary = vorlang::start_glossary(module.HERE);
//   Listener engine(bus, glossary, outdir, settings, services);
//
// Threads: called once, at start-up; the glossary it makes never changes and is read from any
// thread. A glossary file that cannot be used (not a file, over 16 MB, unreadable, not UTF-8
// text) is skipped with a warning that names it and why; start-up goes on with the others.
#pragma once

#include <filesystem>
#include <memory>

#include "vorlang/translation/glossary.h"

namespace vorlang {

std::shared_ptr<Glossary> start_glossary(const std::filesystem::path& here);

}  // namespace vorlang
