#include "vorlang/config/keys.h"

#include "support/files.h"
#include "support/text.h"
#include "vorlang/config/module.h"
#include "support/utf8.h"

namespace vorlang {
namespace {

std::string strip_quotes(std::string value) {
  size_t start = value.find_first_not_of('"');
  if (start == std::string::npos) return "";
  size_t end = value.find_last_not_of('"');
  return value.substr(start, end - start + 1);
}

}  // namespace

std::map<std::string, std::string> load_env() { return load_env(module().DATA / ".env", process_env_reader()); }

std::map<std::string, std::string> load_env(const std::filesystem::path& file, const EnvReader& env) {
  std::map<std::string, std::string> keys;
  std::error_code error;
  if (std::filesystem::exists(file, error)) {
    if (std::filesystem::is_directory(file, error)) throw KeyFileError("can't read key file " + file.string() + ": it is a folder");
    std::optional<std::string> bytes = support::read_file(file);
    if (!bytes) throw KeyFileError("can't read key file " + file.string());
    if (!support::utf8::valid(*bytes)) throw KeyFileError("key file " + file.string() + " is not UTF-8 text");
    for (const std::string& line : support::text::split_lines(support::utf8::without_bom(*bytes))) {
      size_t equals = line.find('=');
      if (equals == std::string::npos) continue;
      if (support::text::starts_with(support::text::lstrip(line), "#")) continue;
      std::string name = support::text::strip(line.substr(0, equals));
      keys[name] = strip_quotes(support::text::strip(line.substr(equals + 1)));
    }
  }
  for (const char* name : {ANTHROPIC_API_KEY, GEMINI_API_KEY}) {
    std::optional<std::string> value = env(name);
    if (!value) continue;
    std::string trimmed = support::text::strip(*value);
    if (!trimmed.empty()) keys[name] = trimmed;
  }
  for (auto it = keys.begin(); it != keys.end();) {
    it = it->second.empty() ? keys.erase(it) : std::next(it);
  }
  return keys;
}

}  // namespace vorlang
