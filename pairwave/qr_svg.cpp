/*
 * Draws qr_matrix's grid as a white square n + 8 modules wide, with one path holding a unit square
 * per dark module, each shifted by four for the quiet zone.
 */
#include "pairwave/qr_svg.h"

#include "pairwave/qr_matrix.h"

namespace pairwave {

std::string qr_svg(std::string_view text) {
  const QrMatrix m = qr_matrix(text);
  const int n = static_cast<int>(m.size());
  const std::string side = std::to_string(n + 8);
  std::string d;
  for (int y = 0; y < n; ++y) {
    for (int x = 0; x < n; ++x) {
      if (m[y][x]) d += "M" + std::to_string(x + 4) + "," + std::to_string(y + 4) + "h1v1h-1z";
    }
  }
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " + side + " " + side +
         "\" shape-rendering=\"crispEdges\"><rect width=\"" + side + "\" height=\"" + side +
         "\" fill=\"#fff\"/><path d=\"" + d + "\" fill=\"#000\"/></svg>";
}

}  // namespace pairwave
