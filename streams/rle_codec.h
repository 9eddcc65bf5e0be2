// RleCodec: packing type 2, run-length coding of 4-byte words: a length word, then groups of literal words (control
// byte 0..15) or runs (16..255, the word repeated control - 14 times). Owns nothing. Used by one thread.
#pragma once

#include <cstdint>

#include "streams/chunk_codec.h"

class RleCodec : public ChunkCodec {
 public:
  explicit RleCodec(ChunkStream* source);

  bool encode(int32_t length, const uint8_t* data, int32_t* outLength, uint8_t** outData) override;
  int32_t read(void* buffer, int32_t count) override;

 private:
  int32_t remaining = 0;
  uint8_t word[4] = {0, 0, 0, 0};
  int32_t groupCount = 0;
  int32_t byteIndex = 0;
  bool isRun = false;
};
