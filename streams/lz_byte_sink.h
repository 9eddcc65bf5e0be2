// LzByteSink: the LZ encoder's bit fields (lz_format.h) packed MSB first into whole bytes and written to a stream a
// block at a time. Owns its block (4 KiB: allocate it on the heap where stacks are small); the stream is the
// caller's. Used by one thread.
#pragma once

#include <cstdint>

#include "streams/lz_format.h"

class ChunkStream;

class LzByteSink : public LzBitSink {
 public:
  explicit LzByteSink(ChunkStream* stream) : stream(stream) {}

  void putBits(uint32_t value, int32_t bitCount) override {
    total += static_cast<uint64_t>(bitCount);
    bits = bits << bitCount | (value & ((1u << bitCount) - 1));
    pending += bitCount;
    if (pending >= 32) {
      pending -= 32;
      uint32_t word = static_cast<uint32_t>(bits >> pending);
      for (int32_t i = 0; i < 4; ++i) block[used + i] = static_cast<uint8_t>(word >> (24 - 8 * i));
      used += 4;
      if (used == kBlock) flush();
    }
  }

  // Pads the last byte with zero bits and writes everything; false when the stream did not take every byte.
  bool finish();
  // The bits put, padding not counted.
  uint64_t bitsPut() const { return total; }

 private:
  static constexpr int32_t kBlock = 4096;

  void flush();

  ChunkStream* stream;
  uint64_t bits = 0;
  uint64_t total = 0;
  int32_t pending = 0;
  int32_t used = 0;
  bool ok = true;
  uint8_t block[kBlock];
};
