// Four-character codes and version tags of the archive formats.
// A FourCC is stored, read, written and compared as a little-endian 32-bit word whose lowest byte is the first
// character. Version tags ("0100", "0200", "0300") are FourCCs too; where versions are ordered the words are compared
// as unsigned integers, so the last character weighs most.
#pragma once

#include <cstdint>

using FourCC = uint32_t;

constexpr FourCC makeFourCC(const char (&text)[5]) {
  return static_cast<uint32_t>(static_cast<uint8_t>(text[0])) |
         static_cast<uint32_t>(static_cast<uint8_t>(text[1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(text[2])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(text[3])) << 24;
}

// The 32-bit little-endian word at `bytes` (any alignment): how the formats store FourCCs and integers.
inline uint32_t loadLittleEndian32(const uint8_t* bytes) {
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

namespace Tags {
constexpr FourCC End = makeFourCC("END ");
constexpr FourCC Container = makeFourCC("CONT");
constexpr FourCC Document = makeFourCC("CONB");
constexpr FourCC File = makeFourCC("BIN ");
constexpr FourCC MultiStream = makeFourCC("MSTR");
constexpr FourCC InstallMagic = makeFourCC("INST");
}  // namespace Tags

namespace Versions {
constexpr FourCC V0100 = makeFourCC("0100");
constexpr FourCC V0200 = makeFourCC("0200");
constexpr FourCC V0300 = makeFourCC("0300");

// True for versions that use the current record framing and a plain (non-LZ) packed-file body.
constexpr bool isCurrent(FourCC version) { return version >= V0300; }
}  // namespace Versions
