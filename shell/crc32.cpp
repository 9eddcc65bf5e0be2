#include "shell/crc32.h"

namespace {

constexpr uint32_t kPolynomial = 0xEDB88320u;

struct Tables {
  // table[0] is the classic byte table; table[k][b] is the CRC of byte b followed by k zero bytes.
  uint32_t table[8][256];
};

constexpr Tables makeTables() {
  Tables t{};
  for (uint32_t b = 0; b < 256; ++b) {
    uint32_t crc = b;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1u) != 0 ? (crc >> 1) ^ kPolynomial : crc >> 1;
    t.table[0][b] = crc;
  }
  for (int k = 1; k < 8; ++k) {
    for (uint32_t b = 0; b < 256; ++b) t.table[k][b] = (t.table[k - 1][b] >> 8) ^ t.table[0][t.table[k - 1][b] & 0xFFu];
  }
  return t;
}

constexpr Tables kTables = makeTables();

}  // namespace

uint32_t Crc32::update(uint32_t crc, const void* bytes, size_t count) {
  const auto* p = static_cast<const uint8_t*>(bytes);
  const auto& t = kTables.table;
  crc = ~crc;
  while (count >= 8) {
    // Two little-endian words assembled byte by byte: the same on any host, and compilers make one load of each.
    uint32_t low = crc ^ (static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                          static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
    uint32_t high = static_cast<uint32_t>(p[4]) | static_cast<uint32_t>(p[5]) << 8 |
                    static_cast<uint32_t>(p[6]) << 16 | static_cast<uint32_t>(p[7]) << 24;
    crc = t[7][low & 0xFFu] ^ t[6][(low >> 8) & 0xFFu] ^ t[5][(low >> 16) & 0xFFu] ^ t[4][low >> 24] ^
          t[3][high & 0xFFu] ^ t[2][(high >> 8) & 0xFFu] ^ t[1][(high >> 16) & 0xFFu] ^ t[0][high >> 24];
    p += 8;
    count -= 8;
  }
  while (count-- > 0) crc = (crc >> 8) ^ t[0][(crc ^ *p++) & 0xFFu];
  return ~crc;
}
