#include "inference/marian/npz.h"

#include <archive.h>
#include <archive_entry.h>

#include <cstring>
#include <memory>
#include <optional>

#include "support/format.h"

namespace inference::marian {
namespace {

using ArchivePtr = std::unique_ptr<archive, decltype(&archive_read_free)>;

// Value of `key` in the header dictionary, e.g. "'descr': '<f4'".
std::string header_field(const std::string& header, const std::string& key, const std::string& name) {
  auto pos = header.find("'" + key + "'");
  if (pos == std::string::npos) throw NpzError(support::format("array %s: header has no %s", name, key));
  pos = header.find(':', pos);
  if (pos == std::string::npos) throw NpzError(support::format("array %s: bad header", name));
  ++pos;
  while (pos < header.size() && header[pos] == ' ') ++pos;
  if (pos >= header.size()) throw NpzError(support::format("array %s: bad header", name));
  if (header[pos] == '\'') {
    auto end = header.find('\'', pos + 1);
    return header.substr(pos + 1, end - pos - 1);
  }
  if (header[pos] == '(') {
    auto end = header.find(')', pos);
    return header.substr(pos + 1, end - pos - 1);
  }
  auto end = header.find_first_of(",}", pos);
  return header.substr(pos, end - pos);
}

template <typename Fn>
void for_each_member(const std::filesystem::path& path, Fn&& fn) {
  ArchivePtr a(archive_read_new(), archive_read_free);
  archive_read_support_format_zip(a.get());
  if (archive_read_open_filename(a.get(), path.c_str(), 1 << 16) != ARCHIVE_OK)
    throw NpzError(support::format("cannot read model file %s: %s", path.string(), archive_error_string(a.get())));
  archive_entry* entry = nullptr;
  for (;;) {
    int rc = archive_read_next_header(a.get(), &entry);
    if (rc == ARCHIVE_EOF) break;
    if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN)
      throw NpzError(support::format("cannot read model file %s: %s", path.string(), archive_error_string(a.get())));
    std::string member = archive_entry_pathname(entry);
    if (member.size() > 4 && member.ends_with(".npy")) member.resize(member.size() - 4);
    auto want = [&]() -> bool { return fn(member, nullptr); };
    if (!want()) {
      archive_read_data_skip(a.get());
      continue;
    }
    std::vector<uint8_t> bytes;
    if (archive_entry_size_is_set(entry)) bytes.reserve(static_cast<size_t>(archive_entry_size(entry)));
    uint8_t buf[1 << 16];
    for (;;) {
      la_ssize_t n = archive_read_data(a.get(), buf, sizeof buf);
      if (n < 0)
        throw NpzError(support::format("cannot read %s from %s: %s", member, path.string(), archive_error_string(a.get())));
      if (n == 0) break;
      bytes.insert(bytes.end(), buf, buf + n);
    }
    if (!fn(member, &bytes)) break;
  }
}

}  // namespace

int64_t NpyArray::elements() const {
  int64_t n = 1;
  for (auto d : shape) n *= d;
  return n;
}

std::vector<float> NpyArray::as_floats() const {
  std::vector<float> out(static_cast<size_t>(elements()));
  if (dtype == "f4") {
    std::memcpy(out.data(), data.data(), out.size() * 4);
  } else if (dtype == "f8") {
    for (size_t i = 0; i < out.size(); ++i) {
      double d;
      std::memcpy(&d, data.data() + 8 * i, 8);
      out[i] = static_cast<float>(d);
    }
  } else {
    throw NpzError("array of type " + dtype + " where floats are expected");
  }
  return out;
}

NpyArray parse_npy(const std::vector<uint8_t>& bytes, const std::string& name) {
  static const char magic[] = "\x93NUMPY";
  if (bytes.size() < 10 || std::memcmp(bytes.data(), magic, 6) != 0)
    throw NpzError(support::format("array %s is not in the .npy format", name));
  const int major = bytes[6];
  size_t header_len, offset;
  if (major == 1) {
    header_len = bytes[8] | (bytes[9] << 8);
    offset = 10;
  } else {
    if (bytes.size() < 12) throw NpzError(support::format("array %s is truncated", name));
    header_len = bytes[8] | (bytes[9] << 8) | (bytes[10] << 16) | (size_t(bytes[11]) << 24);
    offset = 12;
  }
  if (offset + header_len > bytes.size()) throw NpzError(support::format("array %s is truncated", name));
  std::string header(reinterpret_cast<const char*>(bytes.data() + offset), header_len);
  NpyArray arr;
  std::string descr = header_field(header, "descr", name);
  if (descr.size() < 2 || descr[0] == '>') throw NpzError(support::format("array %s: unsupported type %s", name, descr));
  arr.dtype = (descr[0] == '<' || descr[0] == '|' || descr[0] == '=') ? descr.substr(1) : descr;
  if (header_field(header, "fortran_order", name).starts_with("True"))
    throw NpzError(support::format("array %s: Fortran order is not supported", name));
  std::string shape = header_field(header, "shape", name);
  size_t pos = 0;
  while (pos < shape.size()) {
    while (pos < shape.size() && (shape[pos] == ' ' || shape[pos] == ',')) ++pos;
    if (pos >= shape.size()) break;
    size_t end = shape.find(',', pos);
    arr.shape.push_back(std::stoll(shape.substr(pos, end - pos)));
    pos = end == std::string::npos ? shape.size() : end;
  }
  size_t item = 0;
  if (arr.dtype == "f4" || arr.dtype == "i4" || arr.dtype == "u4") item = 4;
  else if (arr.dtype == "f8" || arr.dtype == "i8") item = 8;
  else if (arr.dtype == "f2" || arr.dtype == "i2") item = 2;
  else if (arr.dtype == "i1" || arr.dtype == "u1" || arr.dtype == "b1") item = 1;
  else throw NpzError(support::format("array %s: unsupported type %s", name, descr));
  const size_t need = item * static_cast<size_t>(arr.elements());
  const size_t start = offset + header_len;
  if (bytes.size() - start < need) throw NpzError(support::format("array %s is truncated", name));
  arr.data.assign(bytes.begin() + static_cast<ptrdiff_t>(start), bytes.begin() + static_cast<ptrdiff_t>(start + need));
  return arr;
}

std::map<std::string, NpyArray> read_npz(const std::filesystem::path& path) {
  std::map<std::string, NpyArray> arrays;
  for_each_member(path, [&](const std::string& name, std::vector<uint8_t>* bytes) {
    if (bytes) arrays[name] = parse_npy(*bytes, name);
    return true;
  });
  return arrays;
}

NpyArray read_npz_array(const std::filesystem::path& path, const std::string& wanted) {
  std::optional<NpyArray> found;
  for_each_member(path, [&](const std::string& name, std::vector<uint8_t>* bytes) {
    if (name != wanted) return false;
    if (!bytes) return true;
    found = parse_npy(*bytes, name);
    return false;
  });
  if (!found) throw NpzError(support::format("model file %s has no array %s", path.string(), wanted));
  return *found;
}

}  // namespace inference::marian
