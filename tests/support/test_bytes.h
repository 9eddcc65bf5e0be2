// Byte-building helpers for the library's tests: little-endian words, concatenation, text as bytes, hex dumps for
// readable failures, seeded noise, the body scrambling, what a codec packs, and what a buffer or a file holds.
// Header-only; no state, any thread.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

#include "streams/chunk_codec.h"
#include "streams/segmented_buffer.h"

namespace test_bytes {

using Bytes = std::vector<uint8_t>;

// The body scrambling's generator computed independently of the library, in 64-bit arithmetic.
inline uint32_t scrambleStep(uint32_t state) {
  uint64_t wrapped = (static_cast<uint64_t>(state) * 1103515245u + 12345u) % 4294967296u;
  return static_cast<uint32_t>(wrapped % 2147483647u);
}

// `body` scrambled from generator state `seed`: each byte combined with the low 8 bits of the state after the one
// before it.
inline Bytes scrambled(const Bytes& body, uint32_t seed) {
  Bytes out(body);
  uint32_t state = seed;
  for (uint8_t& byte : out) {
    state = scrambleStep(state);
    byte = static_cast<uint8_t>(byte ^ (state & 0xFF));
  }
  return out;
}

// Appends `value` as a little-endian word.
inline void put32(Bytes& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// `value` as a little-endian word.
inline Bytes le32(uint32_t value) {
  Bytes out;
  put32(out, value);
  return out;
}

// The little-endian word at `offset`, which must lie four bytes inside `bytes`.
inline uint32_t wordAt(const Bytes& bytes, size_t offset) {
  return static_cast<uint32_t>(bytes[offset]) | static_cast<uint32_t>(bytes[offset + 1]) << 8 |
         static_cast<uint32_t>(bytes[offset + 2]) << 16 | static_cast<uint32_t>(bytes[offset + 3]) << 24;
}

inline void putBytes(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

inline Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) putBytes(out, part);
  return out;
}

// The characters of `text`, without a terminating zero.
inline Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

// "A6 16 26 ": compared as text, a difference shows where it lies.
inline std::string hex(const Bytes& bytes) {
  std::string text;
  char piece[4];
  for (uint8_t b : bytes) {
    std::snprintf(piece, sizeof piece, "%02X ", b);
    text += piece;
  }
  return text;
}

// `count` bytes of seeded noise (a linear congruential generator): the same for a seed on every platform, and
// too irregular for either codec to shrink.
inline Bytes noise(size_t count, uint32_t seed) {
  Bytes out(count);
  for (size_t i = 0; i < count; ++i) {
    seed = seed * 1664525u + 1013904223u;
    out[i] = static_cast<uint8_t>(seed >> 24);
  }
  return out;
}

// What `codec` packs `data` into; a failed encode fails the test and gives nothing.
inline Bytes packedBy(ChunkCodec& codec, const Bytes& data) {
  int32_t length = -1;
  uint8_t* packed = nullptr;
  bool ok = codec.encode(static_cast<int32_t>(data.size()), data.data(), &length, &packed);
  EXPECT_TRUE(ok);
  Bytes out;
  if (ok && packed != nullptr && length > 0) out.assign(packed, packed + length);
  std::free(packed);
  return out;
}

// The bytes from the buffer's cursor to its end; the cursor moves to the end.
inline Bytes drain(SegmentedBuffer& buffer) {
  Bytes out(static_cast<size_t>(buffer.size() - buffer.cursor()));
  if (!out.empty()) out.resize(static_cast<size_t>(buffer.read(out.data(), static_cast<int32_t>(out.size()))));
  return out;
}

// The whole file at `path`; nothing when it cannot be opened.
inline Bytes readFile(const std::string& path) {
  Bytes bytes;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return bytes;
  uint8_t piece[4096];
  size_t got;
  while ((got = std::fread(piece, 1, sizeof piece, file)) > 0) bytes.insert(bytes.end(), piece, piece + got);
  std::fclose(file);
  return bytes;
}

}  // namespace test_bytes
