/*
 * Reads NumPy .npz archives (ZIP files of .npy members) through libarchive. for_each_member
 * streams each member, drops ".npy" from its name, bounds how many bytes it will keep, and hands
 * the bytes to a callback. parse_header decodes the .npy prefix and its dictionary of dtype, order
 * and shape, and bounds the data size. parse_npy then copies the data out. read_npz loads every
 * array, read_npz_array stops at the first member with the wanted name, and read_npz_shape reads
 * only enough of that member to parse its header.
 */
#include "inference/marian/npz.h"

#include <archive.h>
#include <archive_entry.h>

#include <charconv>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>

#include "support/format.h"

namespace inference::marian {
namespace {

using ArchivePtr = std::unique_ptr<archive, decltype(&archive_read_free)>;

constexpr int64_t kMaxMemberBytes = int64_t(2) << 30;  // several times any model's largest array
// The largest header dictionary accepted; read_npz_shape reads this plus the 12-byte prefix of a
// version-2 header.
constexpr size_t kMaxHeaderBytes = 1 << 16;

[[noreturn]] void fail(const std::string& file, const std::string& name, const std::string& what) {
  throw NpzError(support::format("%s, array %s: %s", file, name, what));
}

// Value of `key` in the header dictionary, e.g. "'descr': '<f4'".
std::string header_field(const std::string& header, const std::string& key, const std::string& file, const std::string& name) {
  // A quoted or parenthesised value runs to its closing character, and any other value runs to the
  // next comma or brace. Example: "'shape': (512, 32000)," gives "512, 32000", and
  // "'fortran_order': False," gives "False".
  auto pos = header.find("'" + key + "'");
  if (pos == std::string::npos) fail(file, name, "header has no " + key);
  pos = header.find(':', pos);
  if (pos == std::string::npos) fail(file, name, "bad header");
  ++pos;
  while (pos < header.size() && header[pos] == ' ') ++pos;
  if (pos >= header.size()) fail(file, name, "bad header");
  const char open = header[pos];
  if (open == '\'' || open == '(') {
    const auto end = header.find(open == '(' ? ')' : '\'', pos + 1);
    if (end == std::string::npos) fail(file, name, "bad header");
    return header.substr(pos + 1, end - pos - 1);
  }
  const auto end = header.find_first_of(",}", pos);
  return header.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
}

// Example: "512, 32000" gives {512, 32000}; "3," gives {3}; "" (a scalar) gives an empty shape. A
// trailing L, as in "10L", is dropped, and negative or non-numeric parts are refused.
std::vector<int64_t> parse_shape(const std::string& text, const std::string& file, const std::string& name) {
  std::vector<int64_t> shape;
  size_t pos = 0;
  while (pos < text.size()) {
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == ',')) ++pos;
    if (pos >= text.size()) break;
    size_t end = text.find(',', pos);
    if (end == std::string::npos) end = text.size();
    std::string_view part(text.data() + pos, end - pos);
    while (!part.empty() && part.back() == ' ') part.remove_suffix(1);
    if (part.ends_with('L')) part.remove_suffix(1);
    int64_t value = -1;
    const auto [ptr, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (ec != std::errc() || ptr != part.data() + part.size() || value < 0)
      fail(file, name, "bad shape (" + text + ")");
    shape.push_back(value);
    pos = end;
  }
  return shape;
}

// Unknown dtypes give 0, which parse_header refuses.
size_t item_size(const std::string& dtype) {
  if (dtype == "f4" || dtype == "i4" || dtype == "u4") return 4;
  if (dtype == "f8" || dtype == "i8") return 8;
  if (dtype == "f2" || dtype == "i2") return 2;
  if (dtype == "i1" || dtype == "u1" || dtype == "b1") return 1;
  return 0;
}

// The header of an .npy file: its array without data, and where the data starts.
struct NpyHeader {
  NpyArray array;
  size_t data_offset = 0;
  size_t data_bytes = 0;
};

NpyHeader parse_header(const uint8_t* bytes, size_t size, const std::string& file, const std::string& name) {
  static const char magic[] = "\x93NUMPY";
  // At least 10 bytes are needed: 6 of magic, 2 of version and 2 of length for a version-1 header.
  if (size < 10 || std::memcmp(bytes, magic, 6) != 0) fail(file, name, "not in the .npy format");
  size_t header_len, offset;
  // Version 1 stores a 2-byte little-endian length, and any other major version a 4-byte one; for
  // example, bytes 0x76 0x00 give 118.
  if (bytes[6] == 1) {
    header_len = bytes[8] | (bytes[9] << 8);
    offset = 10;
  } else {
    if (size < 12) fail(file, name, "truncated");
    header_len = bytes[8] | (bytes[9] << 8) | (bytes[10] << 16) | (size_t(bytes[11]) << 24);
    offset = 12;
  }
  if (header_len > kMaxHeaderBytes || offset + header_len > size) fail(file, name, "truncated");
  const std::string header(reinterpret_cast<const char*>(bytes + offset), header_len);
  NpyHeader out;
  const std::string descr = header_field(header, "descr", file, name);
  // Big-endian data is refused; a '<', '|' or '=' prefix is stripped, so "<f4" becomes "f4".
  if (descr.size() < 2 || descr[0] == '>') fail(file, name, "unsupported type " + descr);
  out.array.dtype = (descr[0] == '<' || descr[0] == '|' || descr[0] == '=') ? descr.substr(1) : descr;
  if (header_field(header, "fortran_order", file, name).starts_with("True")) fail(file, name, "Fortran order is not supported");
  out.array.shape = parse_shape(header_field(header, "shape", file, name), file, name);
  const size_t item = item_size(out.array.dtype);
  if (item == 0) fail(file, name, "unsupported type " + descr);
  // The byte count, refused as soon as it passes what any member may hold.
  uint64_t bytes_needed = item;
  // The division test runs before each multiply, so the running product never passes
  // kMaxMemberBytes. Example: f4 with shape (512, 32000) gives 4 × 512 × 32000 = 65,536,000 bytes;
  // a zero dimension makes the total 0.
  for (int64_t d : out.array.shape) {
    if (d != 0 && bytes_needed > uint64_t(kMaxMemberBytes) / uint64_t(d)) fail(file, name, "shape too large");
    bytes_needed *= uint64_t(d);
  }
  out.data_offset = offset + header_len;
  out.data_bytes = static_cast<size_t>(bytes_needed);
  return out;
}

ArchivePtr open_npz(const std::filesystem::path& path) {
  ArchivePtr a(archive_read_new(), archive_read_free);
  // Only the ZIP format is enabled, and the file is read in 64 KiB blocks.
  archive_read_support_format_zip(a.get());
  if (archive_read_open_filename(a.get(), path.c_str(), 1 << 16) != ARCHIVE_OK)
    throw NpzError(support::format("cannot read model file %s: %s", path.string(), archive_error_string(a.get())));
  return a;
}

// Calls `fn(member)` for each member (".npy" left off); when it answers true, reads up to `limit`
// bytes of the member (all of it when `limit` is 0) and calls `take(member, bytes)`, which answers
// whether to go on.
template <typename Want, typename Take>
void for_each_member(const std::filesystem::path& path, size_t limit, Want&& want, Take&& take) {
  ArchivePtr a = open_npz(path);
  archive_entry* entry = nullptr;
  for (;;) {
    int rc = archive_read_next_header(a.get(), &entry);
    if (rc == ARCHIVE_EOF) break;
    if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN)
      throw NpzError(support::format("cannot read model file %s: %s", path.string(), archive_error_string(a.get())));
    // A member without a name becomes "".
    std::string member = archive_entry_pathname(entry) ? archive_entry_pathname(entry) : "";
    // ".npy" is dropped only when something comes before it.
    if (member.size() > 4 && member.ends_with(".npy")) member.resize(member.size() - 4);
    if (!want(member)) {
      archive_read_data_skip(a.get());
      continue;
    }
    const bool sized = archive_entry_size_is_set(entry);
    // -1 marks a member whose size the archive does not record; its total is then bounded by
    // kMaxMemberBytes instead.
    const int64_t declared = sized ? archive_entry_size(entry) : -1;
    if (declared > kMaxMemberBytes) fail(path.string(), member, support::format("member declares %lld bytes", (long long)declared));
    std::vector<uint8_t> bytes;
    if (declared > 0) bytes.reserve(static_cast<size_t>(limit > 0 ? std::min<int64_t>(declared, int64_t(limit)) : declared));
    uint8_t buf[1 << 16];
    for (;;) {
      // With a limit, reading stops once that many bytes are kept, and the rest of the member is
      // left unread.
      const size_t room = limit > 0 ? std::min(sizeof buf, limit - bytes.size()) : sizeof buf;
      if (room == 0) break;
      la_ssize_t n = archive_read_data(a.get(), buf, room);
      if (n < 0) fail(path.string(), member, support::format("cannot read: %s", archive_error_string(a.get())));
      if (n == 0) break;
      // Example: a member that declares 1000 bytes, has 990 kept and then receives 20 more is
      // refused.
      if (int64_t(bytes.size()) + n > (declared >= 0 ? declared : kMaxMemberBytes))
        fail(path.string(), member, "member holds more than it declares");
      bytes.insert(bytes.end(), buf, buf + n);
    }
    // A full read must match the declared size exactly; a limited read may stop short.
    if (limit == 0 && declared >= 0 && int64_t(bytes.size()) != declared)
      fail(path.string(), member, support::format("member declares %lld bytes but holds %zu", (long long)declared, bytes.size()));
    if (!take(member, bytes)) break;
  }
}

}  // namespace

int64_t NpyArray::elements() const {
  // An empty shape (a scalar) gives 1; for an array from parse_header, the product is already
  // bounded there.
  int64_t n = 1;
  for (auto d : shape) n *= d;
  return n;
}

// f4 data is copied byte for byte, f8 values are narrowed one by one, and any other dtype throws.
// The copy length comes from the shape, which parse_npy made consistent with data.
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

NpyArray parse_npy(const std::vector<uint8_t>& bytes, const std::string& file, const std::string& name) {
  NpyHeader header = parse_header(bytes.data(), bytes.size(), file, name);
  // parse_header has checked that data_offset is at most the size, so this subtraction cannot
  // wrap; bytes past data_bytes are ignored.
  if (bytes.size() - header.data_offset < header.data_bytes) fail(file, name, "truncated");
  const auto start = bytes.begin() + static_cast<ptrdiff_t>(header.data_offset);
  header.array.data.assign(start, start + static_cast<ptrdiff_t>(header.data_bytes));
  return std::move(header.array);
}

std::map<std::string, NpyArray> read_npz(const std::filesystem::path& path) {
  std::map<std::string, NpyArray> arrays;
  for_each_member(
      path, 0, [](const std::string&) { return true; },
      [&](const std::string& name, const std::vector<uint8_t>& bytes) {
        // A later member with the same name replaces the earlier one.
        arrays[name] = parse_npy(bytes, path.string(), name);
        return true;
      });
  return arrays;
}

NpyArray read_npz_array(const std::filesystem::path& path, const std::string& wanted) {
  std::optional<NpyArray> found;
  for_each_member(
      path, 0, [&](const std::string& name) { return name == wanted; },
      [&](const std::string& name, const std::vector<uint8_t>& bytes) {
        found = parse_npy(bytes, path.string(), name);
        // Returning false stops at the first matching member.
        return false;
      });
  if (!found) throw NpzError(support::format("model file %s has no array %s", path.string(), wanted));
  return *found;
}

std::optional<std::vector<int64_t>> read_npz_shape(const std::filesystem::path& path, const std::string& wanted) {
  std::optional<std::vector<int64_t>> found;
  for_each_member(
      path, kMaxHeaderBytes + 12, [&](const std::string& name) { return name == wanted; },
      [&](const std::string& name, const std::vector<uint8_t>& bytes) {
        found = parse_header(bytes.data(), bytes.size(), path.string(), name).array.shape;
        return false;
      });
  return found;
}

}  // namespace inference::marian
