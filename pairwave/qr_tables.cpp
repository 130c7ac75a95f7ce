/*
 * Holds the encoder's fixed tables: the block layouts and alignment centres of each version, the
 * GF(256) antilog and log tables built once at start-up, and the eight mask predicates.
 */
#include "pairwave/qr_tables.h"

namespace pairwave {

const std::array<QrBlocks, MAX_VERSION> BLOCKS = {{
    {10, {16}},
    {16, {28}},
    {26, {44}},
    {18, {32, 32}},
    {24, {43, 43}},
    {16, {27, 27, 27, 27}},
    {18, {31, 31, 31, 31}},
    {22, {38, 38, 39, 39}},
    {22, {36, 36, 36, 37, 37}},
    {26, {43, 43, 43, 43, 44}},
}};

const std::array<std::vector<int>, MAX_VERSION> ALIGN = {{
    {},
    {6, 18},
    {6, 22},
    {6, 26},
    {6, 30},
    {6, 34},
    {6, 22, 38},
    {6, 24, 42},
    {6, 26, 46},
    {6, 28, 50},
}};

namespace {

struct FieldTables {
  std::array<int, 512> exp{};
  std::array<int, 256> log{};
};

FieldTables build_field() {
  FieldTables t;
  int x = 1;
  for (int i = 0; i < 255; ++i) {
    t.exp[i] = x;
    t.log[x] = i;
    x <<= 1;
    // Doubling past 255 is reduced by the field polynomial, so x stays within 1..255.
    if (x & 256) x ^= 285;
  }
  // The second copy serves sums of two logarithms: 254 + 254 = 508 reads EXP[508], which equals
  // EXP[253].
  for (int i = 255; i < 512; ++i) t.exp[i] = t.exp[i - 255];
  return t;
}

// EXP and LOG copy FIELD, which is defined earlier in this file and so is initialised first.
const FieldTables FIELD = build_field();

}  // namespace

const std::array<int, 512> EXP = FIELD.exp;
const std::array<int, 256> LOG = FIELD.log;

const std::array<MaskPredicate, 8> MASKS = {
    [](int x, int y) { return (x + y) % 2 == 0; },
    [](int, int y) { return y % 2 == 0; },
    [](int x, int) { return x % 3 == 0; },
    [](int x, int y) { return (x + y) % 3 == 0; },
    [](int x, int y) { return (x / 3 + y / 2) % 2 == 0; },
    [](int x, int y) { return (x * y) % 2 + (x * y) % 3 == 0; },
    [](int x, int y) { return ((x * y) % 2 + (x * y) % 3) % 2 == 0; },
    [](int x, int y) { return ((x + y) % 2 + (x * y) % 3) % 2 == 0; },
};

}  // namespace pairwave
