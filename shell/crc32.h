// Crc32: the CRC-32 of zip and PNG (reflected polynomial 0xEDB88320, initial value and final XOR 0xFFFFFFFF),
// computed sixteen bytes at a time from sixteen tables (16 KiB) filled before main() runs (so not from another static
// initialiser), and from 128 bytes on by carry-less multiplication where the processor has it (16-byte lanes; in
// 64-bit builds 32-byte registers where it has those). Portable, no state: any thread.
#pragma once

#include <cstddef>
#include <cstdint>

class Crc32 {
 public:
  // The checksum of the bytes so far, continued over `count` more: start with 0; update(update(0, a), b) equals the
  // checksum of a followed by b.
  static uint32_t update(uint32_t crc, const void* bytes, size_t count);
  // The checksum of one block.
  static uint32_t of(const void* bytes, size_t count) { return update(0, bytes, count); }
};
