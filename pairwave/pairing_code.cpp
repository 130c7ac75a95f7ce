#include "pairwave/pairing_code.h"

#include <openssl/rand.h>

#include <fstream>
#include <stdexcept>
#include <system_error>

#include "pairwave/relay.h"
#include "support/base64.h"
#include "support/files.h"
#include "support/json.h"

namespace pairwave {

std::string new_pairing_code() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("no secure random bytes for the pairing code");
  return support::base64(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes),
                         support::BASE64_URL_UNPADDED);
}

bool usable_code(const std::string& code) {
  return code.size() >= 20 && code.size() <= 100 && support::in_base64_alphabet(code, support::Base64Alphabet::url_safe);
}

LinkFile parse_link_file(const std::string& text) {
  LinkFile out;
  const auto doc = support::parse_json(text);
  if (!doc || !doc->is_object()) return out;
  if (auto on = doc->find("on"); on != doc->end()) out.on = support::truthy(*on);
  if (auto token = doc->find("token"); token != doc->end() && token->is_string()) {
    if (usable_code(token->get<std::string>())) out.token = token->get<std::string>();
  }
  return out;
}

LinkFile read_link_file(const std::filesystem::path& path) {
  const auto text = support::read_file(path);
  return text ? parse_link_file(*text) : LinkFile{};
}

void write_link_file(const std::filesystem::path& path, bool on, const std::string& token) {
  support::Json doc = support::Json::object();
  doc["on"] = on;
  doc["token"] = token;
  support::AtomicWriteOptions options;
  options.owner_only = true;  // the code lets a phone follow the calls
  support::write_file_atomic(path, support::dump_json(doc), options);
}

}  // namespace pairwave
