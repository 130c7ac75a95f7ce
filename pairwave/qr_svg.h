// The QR code of a text as one line of SVG, with a four-module quiet zone; it scales to
// whatever box the page gives it.
//
//   std::string svg = qr_svg("http://192.168.1.20:8766/p/abc");  // "<svg xmlns=... </svg>"
#pragma once

#include <string>
#include <string_view>

namespace pairwave {

// Throws QrTooLong when the text does not fit a QR code.
std::string qr_svg(std::string_view text);

}  // namespace pairwave
