/*
 * Computes lower-case hexadecimal SHA-256 digests with OpenSSL's EVP interface. sha256_file
 * streams a file through a digest context block by block. sha256_of hashes a buffer in a single
 * call. Both pass the raw digest to hex_of.
 */
#include "support/digest.h"

#include <openssl/evp.h>

#include <cerrno>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace support {
namespace {

// Each byte becomes two characters, high nibble first: 0xA7 gives "a7", and 32 digest bytes give
// 64 characters.
std::string hex_of(const unsigned char* bytes, unsigned int size) {
  static const char* hex = "0123456789abcdef";
  std::string text;
  for (unsigned int i = 0; i < size; ++i) {
    text += hex[bytes[i] >> 4];
    text += hex[bytes[i] & 15];
  }
  return text;
}

}  // namespace

std::string sha256_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::system_error(errno, std::generic_category(), "cannot read " + path.string());
  // The unique_ptr frees the context on every exit, including each throw below.
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("cannot start a SHA-256 digest");
  }
  std::vector<char> block(4 << 20);
  // The last short read ends the loop, but gcount still holds its byte count, so the tail is
  // hashed. bad() then tells a read error from a normal end of file.
  while (in) {
    in.read(block.data(), static_cast<std::streamsize>(block.size()));
    if (in.gcount() > 0) EVP_DigestUpdate(ctx.get(), block.data(), static_cast<size_t>(in.gcount()));
  }
  if (in.bad()) throw std::system_error(errno, std::generic_category(), "cannot read " + path.string());
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &size);
  return hex_of(digest, size);
}

std::string sha256_of(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("cannot make a SHA-256 digest");
  }
  return hex_of(digest, size);
}

}  // namespace support
