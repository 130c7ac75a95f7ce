#include "pairwave/pairing_code.h"

#include <openssl/rand.h>

#include <fstream>
#include <stdexcept>
#include <system_error>

#include "pairwave/relay.h"
#include "support/base64.h"
#include "support/file_handle.h"
#include "support/files.h"
#include "support/json.h"
#include "support/log.h"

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
  // Far above the two members; a larger file reads as an empty one.
  constexpr std::uint64_t MAX_BYTES = 64 << 10;
  // A pairing only the user saved counts: another account's file, a link or a pipe would hand
  // the calls to whoever planted it.
  const support::OwnFile read = support::read_own_file(path, MAX_BYTES, /*make_private=*/true);
  if (!read.refused.empty())
    support::log::warning("phone: %s is not read: %s; the link starts off with a new code", path.string(), read.refused);
  return read.bytes ? parse_link_file(*read.bytes) : LinkFile{};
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
