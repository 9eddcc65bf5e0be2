#include "shell/crc32.h"

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#define TORVIX_CRC_CLMUL 1
#include <cpuid.h>
#include <emmintrin.h>
#include <wmmintrin.h>
#if defined(__x86_64__)
// The 64-bit builds (the tool's) also fold in 32-byte registers of two 16-byte lanes where the processor can; the
// 32-bit setup program keeps to the 16-byte folding.
#define TORVIX_CRC_WIDE 1
#include <immintrin.h>
#endif
#else
#define TORVIX_CRC_CLMUL 0
#endif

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

uint32_t tableUpdate(uint32_t crc, const uint8_t* p, size_t count);

#if TORVIX_CRC_CLMUL
// Whether the processor multiplies without carries (PCLMULQDQ); decided once, before main() runs.
bool haveClmul = false;

// Folds `count` bytes (a multiple of 16, at least 64) with the register `crc` (the checksum's inner form, before the
// final inversion) into 16 bytes at `folded` whose checksum from register 0 is that of the input from `crc`: four
// lanes of 16 bytes each multiplied forward by 64 bytes (x^(512 +- 32) mod P) and added to the next ones, then
// folded into one lane 16 bytes at a time. The constants are the reflected-domain powers of x for the zip
// polynomial.
#define TORVIX_CLMUL_TARGET __attribute__((target("sse2,pclmul")))

TORVIX_CLMUL_TARGET inline __m128i load16(const uint8_t* q) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
}

// x multiplied forward by the distance that k stands for, added to `next`.
TORVIX_CLMUL_TARGET inline __m128i fold16(__m128i x, __m128i k, __m128i next) {
  return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)), next);
}

TORVIX_CLMUL_TARGET
#if defined(__i386__)
// The 32-bit Windows stack is aligned to 4 bytes only; the vector spills need 16.
__attribute__((force_align_arg_pointer))
#endif
void foldBlocks(uint32_t crc, const uint8_t* p, size_t count, uint8_t* folded) {
  const __m128i by64 = _mm_set_epi64x(0x01c6e41596LL, 0x0154442bd4LL);
  const __m128i by16 = _mm_set_epi64x(0x00ccaa009eLL, 0x01751997d0LL);
  __m128i x1 = _mm_xor_si128(load16(p), _mm_cvtsi32_si128(static_cast<int>(crc)));
  __m128i x2 = load16(p + 16);
  __m128i x3 = load16(p + 32);
  __m128i x4 = load16(p + 48);
  p += 64;
  count -= 64;
  while (count >= 64) {
    x1 = fold16(x1, by64, load16(p));
    x2 = fold16(x2, by64, load16(p + 16));
    x3 = fold16(x3, by64, load16(p + 32));
    x4 = fold16(x4, by64, load16(p + 48));
    p += 64;
    count -= 64;
  }
  x1 = fold16(x1, by16, x2);
  x1 = fold16(x1, by16, x3);
  x1 = fold16(x1, by16, x4);
  while (count >= 16) {
    x1 = fold16(x1, by16, load16(p));
    p += 16;
    count -= 16;
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(folded), x1);
}
#endif

#if defined(TORVIX_CRC_WIDE)
// Whether the processor multiplies without carries in 256-bit registers (VPCLMULQDQ with AVX2) and the system
// saves those registers; decided once, before main() runs.
bool haveWideClmul = false;

// `leaf1Ecx`: ECX of CPUID leaf 1.
bool detectWideClmul(unsigned leaf1Ecx) {
  if ((leaf1Ecx & bit_OSXSAVE) == 0 || (leaf1Ecx & bit_AVX) == 0) return false;
  unsigned xcr0Low = 0, xcr0High = 0;
  __asm__("xgetbv" : "=a"(xcr0Low), "=d"(xcr0High) : "c"(0));
  if ((xcr0Low & 0x6u) != 0x6u) return false;  // the XMM and YMM state
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0) return false;
  return (ebx & bit_AVX2) != 0 && (ecx & bit_VPCLMULQDQ) != 0;
}

#define TORVIX_WIDE_TARGET __attribute__((target("avx2,vpclmulqdq,pclmul")))

// Each 128-bit lane of x multiplied forward by the distance that k stands for (the same in both lanes), added to
// `next`.
TORVIX_WIDE_TARGET inline __m256i fold32(__m256i x, __m256i k, __m256i next) {
  return _mm256_xor_si256(_mm256_xor_si256(_mm256_clmulepi64_epi128(x, k, 0x00), _mm256_clmulepi64_epi128(x, k, 0x11)),
                          next);
}

TORVIX_WIDE_TARGET inline __m256i load32(const uint8_t* q) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q));
}

// foldBlocks for at least 128 bytes: four registers of two 16-byte lanes each, every lane multiplied forward by 128
// bytes (x^(1024 +- 32) mod P) and added to the next ones; the registers then folded into one by 32 bytes
// (x^(256 +- 32)), and its two lanes by 16 as foldBlocks does.
TORVIX_WIDE_TARGET void foldWide(uint32_t crc, const uint8_t* p, size_t count, uint8_t* folded) {
  const __m256i by128 = _mm256_set_epi64x(0x014a7fe880LL, 0x01e88ef372LL, 0x014a7fe880LL, 0x01e88ef372LL);
  const __m256i by32 = _mm256_set_epi64x(0x015a546366LL, 0x00f1da05aaLL, 0x015a546366LL, 0x00f1da05aaLL);
  const __m128i by16 = _mm_set_epi64x(0x00ccaa009eLL, 0x01751997d0LL);
  __m256i x1 = _mm256_xor_si256(load32(p), _mm256_zextsi128_si256(_mm_cvtsi32_si128(static_cast<int>(crc))));
  __m256i x2 = load32(p + 32);
  __m256i x3 = load32(p + 64);
  __m256i x4 = load32(p + 96);
  p += 128;
  count -= 128;
  while (count >= 128) {
    x1 = fold32(x1, by128, load32(p));
    x2 = fold32(x2, by128, load32(p + 32));
    x3 = fold32(x3, by128, load32(p + 64));
    x4 = fold32(x4, by128, load32(p + 96));
    p += 128;
    count -= 128;
  }
  // The four registers hold 32 consecutive bytes each: folded one into the next, 32 bytes forward at a time.
  x1 = fold32(x1, by32, x2);
  x1 = fold32(x1, by32, x3);
  x1 = fold32(x1, by32, x4);
  while (count >= 32) {
    x1 = fold32(x1, by32, load32(p));
    p += 32;
    count -= 32;
  }
  __m128i x = _mm256_castsi256_si128(x1);
  x = fold16(x, by16, _mm256_extracti128_si256(x1, 1));
  while (count >= 16) {
    x = fold16(x, by16, load16(p));
    p += 16;
    count -= 16;
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(folded), x);
}
#endif

struct TableFiller {
  TableFiller() {
    fillTable();
#if TORVIX_CRC_CLMUL
    // CPUID leaf 1 itself: the compiler's __builtin_cpu_supports links a 5 KiB processor model table into the setup.
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    haveClmul = __get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0 && (ecx & bit_PCLMUL) != 0 && (edx & bit_SSE2) != 0;
#endif
#if defined(TORVIX_CRC_WIDE)
    haveWideClmul = haveClmul && detectWideClmul(ecx);
#endif
  }
};

const TableFiller filler;

}  // namespace

uint32_t Crc32::update(uint32_t crc, const void* bytes, size_t count) {
  const auto* p = static_cast<const uint8_t*>(bytes);
#if TORVIX_CRC_CLMUL
  // Below a few blocks the tables are as fast; the folded 16 bytes and the tail go through them.
  constexpr size_t kFoldFrom = 128;
  if (haveClmul && count >= kFoldFrom) {
    size_t folded = count & ~static_cast<size_t>(15);
    uint8_t lane[16];
#if defined(TORVIX_CRC_WIDE)
    // The wide folding from two of its 128-byte blocks on: below that its set-up and last steps cost as much.
    if (haveWideClmul && folded >= 256) {
      foldWide(~crc, p, folded, lane);
    } else {
      foldBlocks(~crc, p, folded, lane);
    }
#else
    foldBlocks(~crc, p, folded, lane);
#endif
    return tableUpdate(tableUpdate(0xFFFFFFFFu, lane, sizeof lane), p + folded, count - folded);
  }
#endif
  return tableUpdate(crc, p, count);
}

namespace {

uint32_t tableUpdate(uint32_t crc, const uint8_t* p, size_t count) {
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

}  // namespace
