/*
 * Turns a Marian vocabulary file into a list of tokens whose position is the token id. YAML files
 * go through a line parser that splits each line at its last colon, unquotes the token and orders
 * the entries by id. Any other file is checked as UTF-8, split into lines and padded with filler
 * tokens up to rows(). rows() reads the decoder.yml beside the file to learn which vocabulary slot
 * the file fills. It then takes that slot's dim-vocabs count from the model configuration, and
 * accepts the count only if the matching embedding matrix has that many rows.
 */
#include "inference/marian/vocab.h"

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "inference/marian/model_config.h"
#include "inference/marian/npz.h"
#include "support/format.h"
#include "support/utf8.h"

namespace inference::marian {
namespace {

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // The file is read whole in binary mode, so no line break is translated; a file that cannot be
  // opened becomes a ConvertError naming the path.
  if (!in) throw ConvertError(support::format("cannot read %s", path.string()));
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Lines cut at "\n", "\r\n" and a lone "\r"; no line keeps its break.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::string cur;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\n' || c == '\r') {
      lines.push_back(std::move(cur));
      cur.clear();
      // A "\r\n" pair ends one line, not two: "a\r\nb" gives {"a","b"} while "a\n\nb" gives
      // {"a","","b"}.
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      cur += c;
    }
  }
  // The text after the last break is always kept, so "a\n" ends with an empty line, which
  // load_vocab drops.
  lines.push_back(std::move(cur));
  return lines;
}

}  // namespace

std::vector<std::string> load_yaml_vocab(const std::filesystem::path& path) {
  const std::string text = read_text(path);
  std::vector<std::pair<int64_t, std::string>> entries;
  std::istringstream in(text);
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    if (line.empty()) continue;
    // Splitting at the last colon lets a token hold colons itself: "a:b: 7" gives the token "a:b"
    // and the id 7.
    const auto colon = line.rfind(':');
    if (colon == std::string::npos)
      throw ConvertError(support::format("vocabulary %s: unexpected format at line %d: '%s'", path.string(), number, line));
    std::string token = line.substr(0, colon);
    std::string index = line.substr(colon + 1);
    index.erase(0, index.find_first_not_of(" \t"));
    index.erase(index.find_last_not_of(" \t") + 1);
    int64_t id;
    try {
      size_t used = 0;
      id = std::stoll(index, &used);
      // stoll alone would read "7x" as 7; requiring every character to be used rejects it, and an
      // empty id already throws inside stoll.
      if (used != index.size()) throw std::invalid_argument(index);
    } catch (const std::exception&) {
      throw ConvertError(support::format("vocabulary %s: unexpected format at line %d: '%s'", path.string(), number, line));
    }
    if (token.size() >= 2 && token.front() == '"' && token.back() == '"') {
      // YAML's double quotes: escapes such as \" \\ \t \xXX \uXXXX \UXXXXXXXX.
      try {
        // Only a quoted token containing a backslash needs yaml-cpp's escape decoding; any other
        // loses just its two quotes.
        token = token.find('\\') == std::string::npos ? token.substr(1, token.size() - 2) : YAML::Load(token).as<std::string>();
      } catch (const YAML::Exception&) {
        throw ConvertError(support::format("vocabulary %s: bad token at line %d: '%s'", path.string(), number, line));
      }
    } else if (token.size() >= 2 && token.front() == '\'' && token.back() == '\'') {
      token = token.substr(1, token.size() - 2);
      std::string out;
      for (size_t i = 0; i < token.size(); ++i) {
        out += token[i];
        // Inside single quotes YAML writes a quote by doubling it, so 'it''s' becomes it's.
        if (token[i] == '\'' && i + 1 < token.size() && token[i + 1] == '\'') ++i;
      }
      token = out;
    }
    entries.emplace_back(id, std::move(token));
  }
  // The stable sort keeps file order among equal ids, and the result has one entry per non-empty
  // line, so positions follow the order of the ids rather than their values.
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> tokens;
  tokens.reserve(entries.size());
  for (auto& e : entries) tokens.push_back(std::move(e.second));
  return tokens;
}

std::vector<std::string> load_vocab(const std::filesystem::path& path) {
  const std::string name = path.string();
  if (name.ends_with(".yml") || name.ends_with(".yaml")) return load_yaml_vocab(path);
  const std::string text = read_text(path);
  if (!support::utf8::valid(text)) throw ConvertError(support::format("vocabulary %s is not valid UTF-8", name));
  std::vector<std::string> tokens = split_lines(text);
  if (!tokens.empty() && tokens.back().empty()) tokens.pop_back();
  const int64_t r = rows(path);
  // The fillers make the list as long as the embedding: 2 tokens and 5 rows add <unused2>,
  // <unused3> and <unused4>; a longer list is left as it is.
  for (int64_t i = static_cast<int64_t>(tokens.size()); i < r; ++i) tokens.push_back(support::format("<unused%lld>", static_cast<long long>(i)));
  return tokens;
}

int64_t rows(const std::filesystem::path& path) {
  const auto folder = path.parent_path();
  // A bare file name has an empty parent, which is read as the current folder.
  const auto decoder = read_decoder_yml(folder.empty() ? std::filesystem::path(".") : folder);
  const std::string own = path.filename().string();
  int64_t side = -1;
  for (size_t i = 0; i < decoder.vocabs.size(); ++i) {
    if (std::filesystem::path(decoder.vocabs[i]).filename().string() == own) {
      side = static_cast<int64_t>(i);
      break;
    }
  }
  if (side < 0) throw ConvertError(support::format("vocabulary %s is not among the vocabs of decoder.yml", own));
  const auto model_path = archive_member(folder.empty() ? std::filesystem::path(".") : folder, decoder.models.at(0));
  const auto config = read_model_yml(model_path);
  if (config.dim_vocabs.empty()) throw ConvertError("the model configuration has no dim-vocabs");
  // A slot past the end of dim-vocabs uses the last entry, so slot 1 with a single entry takes
  // entry 0.
  const size_t index = std::min<size_t>(static_cast<size_t>(side), config.dim_vocabs.size() - 1);
  // The configuration's count is believed only when the embeddings have as many rows, so that a
  // damaged configuration cannot make the filling run away.
  auto embedding = read_npz_shape(model_path, side == 0 ? "encoder_Wemb" : "decoder_Wemb");
  // Falls back to a single matrix named Wemb when the side-specific one is absent.
  if (!embedding) embedding = read_npz_shape(model_path, "Wemb");
  if (!embedding || embedding->empty())
    throw ConvertError(support::format("model file %s has no embeddings", model_path.string()));
  if (embedding->front() != config.dim_vocabs[index])
    throw ConvertError(support::format("dim-vocabs gives %lld tokens but the embeddings of %s have %lld rows",
                                       (long long)config.dim_vocabs[index], model_path.string(), (long long)embedding->front()));
  return config.dim_vocabs[index];
}

}  // namespace inference::marian
