/*
 * Decodes a seal byte by byte and compares an archive's length and CRC-32 with it; parse sets
 * wellFormed last, and without it matches refuses everything.
 */
#include "shell/archive_seal.h"

#include <cstring>

#include "shell/crc32.h"

ArchiveSeal ArchiveSeal::parse(const void* bytes, uint32_t length) {
  ArchiveSeal seal;
  const auto* b = static_cast<const uint8_t*>(bytes);
  // Null and length are tested first, so memcmp never reads past a short buffer.
  if (b == nullptr || length != static_cast<uint32_t>(kBytes) || std::memcmp(b, "SEAL", 4) != 0) return seal;
  auto word = [b](int at) {
    return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 |
           static_cast<uint32_t>(b[at + 2]) << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
  };
  seal.size = word(4);
  seal.crc = word(8);
  seal.wellFormed = true;
  return seal;
}

bool ArchiveSeal::matches(const void* bytes, uint32_t length) const {
  if (!wellFormed || size != length) return false;
  return crc == (length > 0 && bytes != nullptr ? Crc32::of(bytes, length) : 0u);
}
