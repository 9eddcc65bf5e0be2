#include "shell/crc32.h"

namespace {

constexpr uint32_t kPolynomial = 0xEDB88320u;

constexpr int kSlices = 16;

// Filled when the program starts rather than at compile time: 16 KiB of tables would otherwise travel in every
// executable that checks members, the setup program included. table[0] is the classic byte table; table[k][b] is
// the CRC of byte b followed by k zero bytes.
#if defined(__MINGW32__)
// With -fdata-sections the PE toolchain puts even zero-filled data in a ".data$" section of the file; named .bss, the
// table takes no bytes of the executable.
__attribute__((section(".bss")))
#endif
uint32_t table[kSlices][256];

// Not inlined, so that the compiler cannot fold the filling back into initialised data.
[[gnu::noinline]] void fillTable() {
  for (uint32_t b = 0; b < 256; ++b) {
    uint32_t crc = b;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1u) != 0 ? (crc >> 1) ^ kPolynomial : crc >> 1;
    table[0][b] = crc;
  }
  for (int k = 1; k < kSlices; ++k) {
    for (uint32_t b = 0; b < 256; ++b) table[k][b] = (table[k - 1][b] >> 8) ^ table[0][table[k - 1][b] & 0xFFu];
  }
}

struct TableFiller {
  TableFiller() { fillTable(); }
};

const TableFiller filler;

}  // namespace

uint32_t Crc32::update(uint32_t crc, const void* bytes, size_t count) {
  const auto* p = static_cast<const uint8_t*>(bytes);
  const auto& t = table;
  crc = ~crc;
  auto word = [](const uint8_t* q) {
    // A little-endian word assembled byte by byte: the same on any host, and compilers make one load of it.
    return static_cast<uint32_t>(q[0]) | static_cast<uint32_t>(q[1]) << 8 | static_cast<uint32_t>(q[2]) << 16 |
           static_cast<uint32_t>(q[3]) << 24;
  };
  while (count >= 16) {
    const uint32_t a = crc ^ word(p);
    const uint32_t b = word(p + 4);
    const uint32_t c = word(p + 8);
    const uint32_t d = word(p + 12);
    crc = t[15][a & 0xFFu] ^ t[14][(a >> 8) & 0xFFu] ^ t[13][(a >> 16) & 0xFFu] ^ t[12][a >> 24] ^
          t[11][b & 0xFFu] ^ t[10][(b >> 8) & 0xFFu] ^ t[9][(b >> 16) & 0xFFu] ^ t[8][b >> 24] ^
          t[7][c & 0xFFu] ^ t[6][(c >> 8) & 0xFFu] ^ t[5][(c >> 16) & 0xFFu] ^ t[4][c >> 24] ^
          t[3][d & 0xFFu] ^ t[2][(d >> 8) & 0xFFu] ^ t[1][(d >> 16) & 0xFFu] ^ t[0][d >> 24];
    p += 16;
    count -= 16;
  }
  while (count-- > 0) crc = (crc >> 8) ^ t[0][(crc ^ *p++) & 0xFFu];
  return ~crc;
}
