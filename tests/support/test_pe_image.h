// Minimal PE32 images for the tests and fuzz seeds of the tool's resource lookup: one ".rsrc" section whose
// directory holds one named type, one id and language 1033. Header-only; builds bytes, nothing more.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace test_pe {

inline void put16(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
inline void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  put16(b, at, v & 0xFFFF);
  put16(b, at + 2, v >> 16);
}

constexpr size_t kSectionFileOffset = 0x200;
constexpr uint32_t kSectionRva = 0x1000;

// The image with resource `type`/`id` (language 1033) holding `size` bytes of `payload`.
inline std::vector<uint8_t> makeImage(const char* type, uint16_t id, const uint8_t* payload, size_t size) {
  std::vector<uint8_t> b(kSectionFileOffset + 0x100 + size, 0);
  b[0] = 'M';
  b[1] = 'Z';
  put32(b, 0x3C, 0x40);
  std::memcpy(&b[0x40], "PE\0\0", 4);
  size_t coff = 0x44;
  put16(b, coff, 0x14C);
  put16(b, coff + 2, 1);      // one section
  put16(b, coff + 16, 0xE0);  // optional header size
  size_t optional = coff + 20;
  put16(b, optional, 0x10B);
  put32(b, optional + 92, 16);  // data directories
  size_t sectionTable = optional + 0xE0;
  std::memcpy(&b[sectionTable], ".rsrc", 5);
  uint32_t sectionSize = static_cast<uint32_t>(b.size() - kSectionFileOffset);
  put32(b, sectionTable + 8, sectionSize);
  put32(b, sectionTable + 12, kSectionRva);
  put32(b, sectionTable + 16, sectionSize);
  put32(b, sectionTable + 20, kSectionFileOffset);
  put32(b, optional + 96 + 16, kSectionRva);
  put32(b, optional + 96 + 20, sectionSize);

  size_t r = kSectionFileOffset;
  // Root: one named entry -> level 2 at 0x18.
  put16(b, r + 12, 1);
  put32(b, r + 16, 0x80000000u | 0x60);
  put32(b, r + 20, 0x80000000u | 0x18);
  // Level 2: one id entry -> level 3 at 0x30.
  put16(b, r + 0x18 + 14, 1);
  put32(b, r + 0x18 + 16, id);
  put32(b, r + 0x18 + 20, 0x80000000u | 0x30);
  // Level 3: language 1033 -> data entry at 0x48.
  put16(b, r + 0x30 + 14, 1);
  put32(b, r + 0x30 + 16, 1033);
  put32(b, r + 0x30 + 20, 0x48);
  // Data entry: the bytes at 0x100 of the section.
  put32(b, r + 0x48, kSectionRva + 0x100);
  put32(b, r + 0x48 + 4, static_cast<uint32_t>(size));
  // The type name as a counted UTF-16 string.
  size_t length = std::strlen(type);
  put16(b, r + 0x60, static_cast<uint32_t>(length));
  for (size_t i = 0; i < length; ++i) put16(b, r + 0x62 + 2 * i, static_cast<uint8_t>(type[i]));
  if (size > 0) std::memcpy(&b[r + 0x100], payload, size);
  return b;
}

}  // namespace test_pe
