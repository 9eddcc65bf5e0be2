// Test helpers for chunk bodies: a chunk's body as written, and a body read into a chunk, through streams over a
// segmented buffer.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "chunks/chunk.h"
#include "streams/chunk_stream.h"
#include "streams/four_cc.h"
#include "streams/segmented_buffer.h"

namespace chunk_body {

using Bytes = std::vector<uint8_t>;

inline void put32(Bytes& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// The bytes Chunk::writeBody gives.
inline Bytes bodyOf(Chunk& chunk) {
  SegmentedBuffer staged;
  {
    ChunkStream writer(&staged, true);
    EXPECT_TRUE(chunk.writeBody(&writer));
  }
  Bytes bytes(static_cast<size_t>(staged.size()));
  staged.read(bytes.data(), staged.size());
  return bytes;
}

// Reads `body` into `chunk` through a reading root of `version`.
inline void readInto(Chunk& chunk, const Bytes& body, FourCC version = Versions::V0300) {
  SegmentedBuffer buffer;
  {
    ChunkStream writer(&buffer, true);
    if (!body.empty()) writer.writeBytes(body.data(), static_cast<int32_t>(body.size()));
  }
  ChunkStream reader(&buffer, false);
  reader.setVersion(version);
  EXPECT_TRUE(chunk.readBody(&reader));
}

}  // namespace chunk_body
