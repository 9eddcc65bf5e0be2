// ArchiveSeal: what the build records of the archive it embeds in the setup program, in a resource of its own
// ("BINARY" 114, resources/resource.h) that damage to the archive cannot reach: the archive resource's size and
// CRC-32. Its bytes: "SEAL", then the size and the CRC-32 as 32-bit little-endian words (kBytes in all). A value;
// portable (the installer checks its own archive with it, the archive tool an executable's).
#pragma once

#include <cstdint>

struct ArchiveSeal {
  static constexpr int32_t kBytes = 12;
  uint32_t size = 0;
  uint32_t crc = 0;
  // False when the resource does not hold a seal (then it cannot vouch for the archive: it matches nothing).
  bool wellFormed = false;

  // Reads a seal resource of `length` bytes.
  static ArchiveSeal parse(const void* bytes, uint32_t length);
  // Whether `length` bytes at `bytes` are the archive this seal describes.
  bool matches(const void* bytes, uint32_t length) const;
};
