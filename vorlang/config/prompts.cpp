#include "vorlang/config/prompts.h"
namespace vorlang { Prompts make_prompts(const std::filesystem::path&) { return {}; } }
