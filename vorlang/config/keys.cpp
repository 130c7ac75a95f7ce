#include "vorlang/config/keys.h"

#include "support/file_handle.h"
#include "support/text.h"
#include "support/utf8.h"
#include "vorlang/config/module.h"

namespace vorlang {
namespace {

// Far above two keys and their comments; a larger file is refused as unreadable.
constexpr std::uint64_t MAX_KEY_FILE_BYTES = 1 << 20;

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
  if (std::filesystem::is_directory(std::filesystem::symlink_status(file, error)))
    throw KeyFileError("can't read key file " + file.string() + ": it is a folder");
  // Only the user's own plain file holds keys: a link, a pipe or another account's file is not
  // read. The keys are made the user's alone on the way, as an older copy may have left them open.
  const support::OwnFile read = support::read_own_file(file, MAX_KEY_FILE_BYTES, /*make_private=*/true);
  if (!read.missing()) {
    if (!read.refused.empty()) throw KeyFileError("can't read key file " + file.string() + ": " + read.refused);
    const std::optional<std::string>& bytes = read.bytes;
    if (!bytes) throw KeyFileError("can't read key file " + file.string() + ": " + read.error.message());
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
