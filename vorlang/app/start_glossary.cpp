/*
 * Makes the process's single shared glossary from the files glossary_files lists.
 */
#include "vorlang/app/start_glossary.h"

namespace vorlang {

std::shared_ptr<Glossary> start_glossary(const std::filesystem::path& here) {
  return std::make_shared<Glossary>(glossary_files(here));
}

}  // namespace vorlang
