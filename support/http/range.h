// The single byte range of a "Range" request header, resolved against a file's size.
//
//   ByteRange r = parse_byte_range("bytes=0-999", 4000);
//   if (r.kind == ByteRange::Kind::part) send(r.first, r.last);  // 0..999 of 4000
//
// Only one range in the lower-case "bytes" unit is honoured: "bytes=A-B", "bytes=A-" and the
// suffix "bytes=-N", with blanks allowed around the whole value. Any other text, several ranges
// included, leaves the request unranged.
#pragma once

#include <cstdint>
#include <string_view>

namespace support::http {

struct ByteRange {
  enum class Kind {
    whole,          // no usable range: send everything with 200
    part,           // send bytes first..last (inclusive) with 206
    unsatisfiable,  // the range lies outside the file: 416
  };
  Kind kind = Kind::whole;
  std::uint64_t first = 0;
  std::uint64_t last = 0;  // inclusive; meaningless for an empty whole file
};

// Never throws; numbers too large for 64 bits count as larger than any size.
ByteRange parse_byte_range(std::string_view header, std::uint64_t size);

}  // namespace support::http
