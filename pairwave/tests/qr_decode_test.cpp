// Symbols drawn by the encoder are read back by an independent decoder (zbar's zbarimg). The
// test draws the SVG's squares into a greyscale PGM picture itself, so the SVG text is what is
// checked, not the matrix behind it.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "pairwave/qr_codewords.h"
#include "pairwave/qr_matrix.h"
#include "pairwave/qr_svg.h"
#include "support/process.h"
#include "support/testing/temp_dir.h"

namespace pairwave {
namespace {

constexpr int PIXELS_PER_MODULE = 6;

// Paints the SVG's view box white and each "M x,y h1v1h-1z" square black.
void write_pgm(const std::string& svg, const std::filesystem::path& path) {
  std::smatch box;
  ASSERT_TRUE(std::regex_search(svg, box, std::regex(R"re(viewBox="0 0 (\d+) (\d+)")re")));
  const int side = std::stoi(box[1]);
  const int px = side * PIXELS_PER_MODULE;
  std::vector<unsigned char> image(static_cast<std::size_t>(px) * px, 255);
  const std::regex square(R"(M(\d+),(\d+)h1v1h-1z)");
  int squares = 0;
  for (std::sregex_iterator it(svg.begin(), svg.end(), square), end; it != end; ++it) {
    const int x = std::stoi((*it)[1]);
    const int y = std::stoi((*it)[2]);
    for (int dy = 0; dy < PIXELS_PER_MODULE; ++dy) {
      for (int dx = 0; dx < PIXELS_PER_MODULE; ++dx) {
        image[static_cast<std::size_t>(y * PIXELS_PER_MODULE + dy) * px + x * PIXELS_PER_MODULE + dx] = 0;
      }
    }
    ++squares;
  }
  ASSERT_GT(squares, 0);
  std::ofstream out(path, std::ios::binary);
  out << "P5\n" << px << " " << px << "\n255\n";
  out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
}

// The same picture drawn straight from a matrix, as the SVG would draw it.
std::string svg_like(const QrMatrix& m) {
  std::string s = "viewBox=\"0 0 " + std::to_string(m.size() + 8) + " " + std::to_string(m.size() + 8) + "\"";
  for (std::size_t y = 0; y < m.size(); ++y) {
    for (std::size_t x = 0; x < m.size(); ++x) {
      if (m[y][x]) s += "M" + std::to_string(x + 4) + "," + std::to_string(y + 4) + "h1v1h-1z";
    }
  }
  return s;
}

support::ProcessResult run_zbar(const std::string& svg) {
  support::testing::TempDir dir;
  const auto picture = dir / "symbol.pgm";
  write_pgm(svg, picture);
  return support::run_process({"zbarimg", "--quiet", "--raw", "-Sdisable", "-Sqrcode.enable", picture.string()});
}

std::string read_picture(const std::string& svg) {
  const auto result = run_zbar(svg);
  if (!result.started) return "<zbarimg missing>";
  std::string out = result.out;
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

std::string decode(const std::string& text) { return read_picture(qr_svg(text)); }
// zbarimg's exit status: 0 when it found a symbol, 4 when it found none.
int decode_status(const std::string& text) { return run_zbar(qr_svg(text)).exit_code; }

std::string filler(std::size_t length) {
  std::string s;
  for (std::size_t i = 0; i < length; ++i) s += "abcdefghijklmnopqrstuvwxyz0123456789/:."[i % 39];
  return s;
}

TEST(QrDecode, PhoneAddressesReadBack) {
  for (const std::string url :
       {"http://192.168.1.23:8766/p/AbCdEfGhIjKlMnOpQrStUv", "http://100.101.102.103:8766/p/-_-_AbCdEfGhIjKlMnOpQr",
        "http://10.0.0.5:9000/p/zzzzzzzzzzzzzzzzzzzzzz"}) {
    EXPECT_EQ(decode(url), url);
  }
}

TEST(QrDecode, EveryVersionAndTheSizeLimitsReadBack) {
  // The longest input of each version, the first of the next, the texts of the codeword
  // examples, and the overall limit of 213 bytes.
  for (std::size_t length : {0u, 3u, 14u, 15u, 26u, 42u, 62u, 84u, 106u, 122u, 152u, 180u, 181u, 213u}) {
    const std::string text = length == 3 ? "abc" : filler(length);
    if (length == 0) {
      EXPECT_EQ(decode_status(text), 0) << "an empty symbol is found (with nothing in it)";
      continue;
    }
    EXPECT_EQ(decode(text), text) << length << " bytes";
  }
}

TEST(QrDecode, EveryMaskReadsBack) {
  for (const std::string& text : {std::string("http://192.168.0.7:8766/p/") + filler(22), filler(200)}) {
    for (int mask = 0; mask < 8; ++mask) EXPECT_EQ(read_picture(svg_like(qr_matrix(text, mask))), text) << mask;
  }
}

TEST(QrSvg, TextHasTheFixedLayout) {
  const std::string svg = qr_svg("abc");
  const std::string head =
      "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 29 29\" shape-rendering=\"crispEdges\">"
      "<rect width=\"29\" height=\"29\" fill=\"#fff\"/><path d=\"M4,4h1v1h-1zM5,4h1v1h-1z";
  EXPECT_EQ(svg.substr(0, head.size()), head);
  const std::string tail = "\" fill=\"#000\"/></svg>";
  EXPECT_EQ(svg.substr(svg.size() - tail.size()), tail);
  const auto path_start = svg.find("d=\"") + 3;
  const auto path_end = svg.find('"', path_start);
  // The fixed text is 153 characters; the rest is the four numbers and the path.
  EXPECT_EQ(svg.size() - (path_end - path_start) - 4 * 2, 153u);
  EXPECT_NE(qr_svg(filler(213)).find("viewBox=\"0 0 65 65\""), std::string::npos);
  EXPECT_THROW(qr_svg(filler(214)), QrTooLong);
}

}  // namespace
}  // namespace pairwave
