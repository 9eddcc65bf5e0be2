// Drives one packing type's decoder over the fuzz input: a chunk-body sub-stream over an in-memory root, read in
// pieces of varying size until it delivers nothing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "streams/chunk_stream.h"
#include "streams/segmented_buffer.h"

namespace fuzz {

inline void decodeAll(int8_t packingType, const uint8_t* data, size_t size) {
  if (size > 1 << 20) return;
  SegmentedBuffer buffer;
  int32_t length = static_cast<int32_t>(size);
  buffer.append(&length, 4);
  if (size > 0) buffer.append(data, length);
  ChunkStream* root = new ChunkStream(&buffer, false);
  ChunkStream* body = new ChunkStream(root);
  ChunkStream* packed = new ChunkStream(body, packingType);
  uint8_t out[4096];
  int32_t piece = size > 0 ? (data[0] % 64) + 1 : 1;
  // A decoder must end: each round either delivers bytes or stops; the output can only be a bounded multiple of the
  // input (at most 17 bytes per 17-bit match, 241 words per 5-byte run).
  int64_t limit = static_cast<int64_t>(size) * 200 + 4096;
  int64_t total = 0;
  for (;;) {
    int32_t got = packed->readBytes(out, piece);
    total += got;
    if (total > limit) __builtin_trap();  // output without consuming input: a spinning decoder
    if (got <= 0) break;
    piece = piece % 4096 + 1;
  }
  delete packed;
  delete body;
  delete root;
}

}  // namespace fuzz
