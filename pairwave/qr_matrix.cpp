/*
 * Builds the QR module grid. First the function patterns are drawn and flagged in QrBuilder's fn,
 * then codeword bits are laid in zigzag order around them, so placement must come second. Each
 * allowed mask is then applied to the unflagged cells, its format word written and the grid
 * scored; the lowest penalty wins, and the earlier mask wins a tie.
 */
#include "pairwave/qr_matrix.h"

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "pairwave/qr_codewords.h"
#include "pairwave/qr_tables.h"

namespace pairwave {

int format_word(int mask) {
  const int data = mask;  // level M's indicator is 00
  int rem = data;
  for (int i = 0; i < 10; ++i) rem = (rem << 1) ^ ((rem >> 9) * 1335);
  return ((data << 10) | rem) ^ 21522;
}

void QrBuilder::fmt(int mask) {
  const int bits = format_word(mask);
  auto bit = [&](int i) { return ((bits >> i) & 1) != 0; };
  // First copy beside the top-left finder: bits 0-5 down column 8, skipping row 6's timing module,
  // bits 6-8 around the corner, then bits 9-14 leftward along row 8 from column 5.
  for (int i = 0; i <= 5; ++i) setf(8, i, bit(i));
  setf(8, 7, bit(6));
  setf(8, 8, bit(7));
  setf(7, 8, bit(8));
  for (int i = 9; i < 15; ++i) setf(14 - i, 8, bit(i));
  // Second copy: bits 0-7 leftward from the right edge on row 8, bits 8-14 down the bottom seven
  // rows of column 8, and the dark module above them.
  for (int i = 0; i < 8; ++i) setf(n - 1 - i, 8, bit(i));
  for (int i = 8; i < 15; ++i) setf(8, n - 15 + i, bit(i));
  setf(8, n - 8, true);
}

namespace {

int count_occurrences(const std::string& line, const std::string& pattern) {
  int count = 0;
  for (std::size_t at = line.find(pattern); at != std::string::npos; at = line.find(pattern, at + pattern.size())) {
    ++count;
  }
  return count;
}

int line_penalty(const std::string& line) {
  int score = 0;
  int run = 0;
  char previous = 0;
  for (char c : line) {
    // A run's fifth equal module adds 3 and each further one adds 1, so a run of 7 scores 5.
    run = (c == previous) ? run + 1 : 1;
    previous = c;
    if (run == 5)
      score += 3;
    else if (run > 5)
      score += 1;
  }
  // Each match of these finder-like patterns adds 40; count_occurrences resumes after a match, so
  // overlapping matches are not counted.
  score += 40 * (count_occurrences(line, "10111010000") + count_occurrences(line, "00001011101"));
  return score;
}

void draw_function_patterns(QrBuilder& b, int version) {
  const int n = b.n;
  for (int i = 0; i < n; ++i) {
    b.setf(6, i, i % 2 == 0);
    b.setf(i, 6, i % 2 == 0);
  }
  // Each finder is the 9x9 square around its centre, clipped to the grid: rings at distance 2 and
  // 4 are light, the rest dark.
  const int centres[3][2] = {{3, 3}, {n - 4, 3}, {3, n - 4}};
  for (const auto& c : centres) {
    for (int dy = -4; dy <= 4; ++dy) {
      for (int dx = -4; dx <= 4; ++dx) {
        const int x = c[0] + dx;
        const int y = c[1] + dy;
        if (x < 0 || x >= n || y < 0 || y >= n) continue;
        const int dist = std::max(std::abs(dx), std::abs(dy));
        b.setf(x, y, dist != 2 && dist != 4);
      }
    }
  }
  const std::vector<int>& pos = ALIGN[version - 1];
  if (!pos.empty()) {
    const int last = pos.back();
    for (int ay : pos) {
      for (int ax : pos) {
        if ((ax == 6 && ay == 6) || (ax == 6 && ay == last) || (ax == last && ay == 6)) continue;
        for (int dy = -2; dy <= 2; ++dy) {
          for (int dx = -2; dx <= 2; ++dx) b.setf(ax + dx, ay + dy, std::max(std::abs(dx), std::abs(dy)) != 1);
        }
      }
    }
  }
  // Mask 0's format word flags the format cells as function modules; qr_matrix rewrites them for
  // each mask.
  b.fmt(0);
  if (version >= 7) {
    int rem = version;
    for (int i = 0; i < 12; ++i) rem = (rem << 1) ^ ((rem >> 11) * 7973);
    const int bits = (version << 12) | rem;
    // From version 7 on, 18 version bits fill a 3x6 block beside the top-right finder and its
    // transpose beside the bottom-left one.
    for (int i = 0; i < 18; ++i) {
      const int a = n - 11 + i % 3;
      const int c = i / 3;
      const bool v = ((bits >> i) & 1) != 0;
      b.setf(a, c, v);
      b.setf(c, a, v);
    }
  }
}

void place_codewords(QrBuilder& b, const std::vector<int>& words) {
  const int n = b.n;
  const std::size_t total = 8 * words.size();
  std::size_t i = 0;
  for (int right = n - 1; right >= 1; right -= 2) {
    if (right == 6) right = 5;
    // Columns 6 and 5 are treated as one pair, so the vertical timing column is passed over. The
    // direction alternates, starting upward at the right edge.
    const bool upward = ((right + 1) & 2) == 0;
    for (int vert = 0; vert < n; ++vert) {
      for (int j = 0; j < 2; ++j) {
        const int x = right - j;
        const int y = upward ? n - 1 - vert : vert;
        if (b.fn[y][x] || i >= total) continue;
        b.m[y][x] = ((words[i / 8] >> (7 - i % 8)) & 1) != 0;
        ++i;
      }
    }
  }
}

}  // namespace

int penalty(const QrMatrix& m) {
  const int n = static_cast<int>(m.size());
  int score = 0;
  std::string line(n, '0');
  for (int y = 0; y < n; ++y) {
    for (int x = 0; x < n; ++x) line[x] = m[y][x] ? '1' : '0';
    score += line_penalty(line);
  }
  for (int x = 0; x < n; ++x) {
    for (int y = 0; y < n; ++y) line[y] = m[y][x] ? '1' : '0';
    score += line_penalty(line);
  }
  for (int y = 0; y + 1 < n; ++y) {
    for (int x = 0; x + 1 < n; ++x) {
      const bool c = m[y][x];
      if (m[y][x + 1] == c && m[y + 1][x] == c && m[y + 1][x + 1] == c) score += 3;
    }
  }
  long dark = 0;
  for (const auto& row : m) {
    for (bool v : row) dark += v ? 1 : 0;
  }
  const long cells = static_cast<long>(n) * n;
  // Adds 10 points for each whole 5% that the dark share strays from half: 260 dark of 441 cells
  // gives |5200 - 4410| / 441 = 1, so 10.
  score += static_cast<int>(10 * (std::labs(20 * dark - 10 * cells) / cells));
  return score;
}

QrMatrix qr_matrix(std::string_view text, std::optional<int> only_mask) {
  const QrCodewords cw = codewords(text);
  QrBuilder b(17 + 4 * cw.version);
  draw_function_patterns(b, cw.version);
  place_codewords(b, cw.words);

  // Each mask starts from this unmasked grid, and b.m is restored after scoring.
  const QrMatrix saved = b.m;
  std::optional<QrMatrix> best;
  int best_score = 0;
  for (int k = 0; k < 8; ++k) {
    if (only_mask && *only_mask != k) continue;
    for (int y = 0; y < b.n; ++y) {
      for (int x = 0; x < b.n; ++x) {
        if (!b.fn[y][x] && MASKS[k](x, y)) b.m[y][x] = !b.m[y][x];
      }
    }
    b.fmt(k);
    const int p = penalty(b.m);
    if (!best || p < best_score) {
      best = b.m;
      best_score = p;
    }
    b.m = saved;
  }
  if (!best) throw std::invalid_argument("QR mask must be 0 to 7");
  return *best;
}

}  // namespace pairwave
