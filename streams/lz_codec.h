// LzCodec: packing type 1, the LZ bit format with a 4096-byte window (lz_format.h). Decodes a chunk body from its
// source stream byte by byte as asked; encode() packs a whole body (optimal parse by default, or the fast mode).
// Owns its window, node table and output buffer. Used by one thread.
#pragma once

#include <cstdint>

#include "streams/chunk_codec.h"
#include "streams/lz_format.h"

class SegmentedBuffer;

class LzCodec : public ChunkCodec {
 public:
  explicit LzCodec(ChunkStream* source, LzMode mode = LzMode::Optimal);
  ~LzCodec() override;

  bool encode(int32_t length, const uint8_t* data, int32_t* outLength, uint8_t** outData) override;
  int32_t read(void* buffer, int32_t count) override;

  // False when the window or node table could not be allocated; such a codec reads and packs nothing.
  bool isValid() const;
  void setMode(LzMode mode) { encodeMode = mode; }

 private:
  // TODO(streams): decoder state (LzDecoderState, bitCount, bitBuffer), nodeTable, window, output.
  LzMode encodeMode;
};
