// BitWriter: hand-made LZ bodies for the tests. Packs fields MSB first and pads the last byte with zero bits, as a
// writer of the format must; as an LzBitSink it also takes what lzEncode writes. Header-only; one thread.
#pragma once

#include <cstdint>
#include <vector>

#include "streams/lz_format.h"

namespace test_lz {

class BitWriter : public LzBitSink {
 public:
  using Bytes = std::vector<uint8_t>;

  void putBits(uint32_t value, int32_t bitCount) override {
    bits += static_cast<uint64_t>(bitCount);
    for (int32_t i = bitCount - 1; i >= 0; --i) {
      if (fill == 0) bytes.push_back(0);
      if ((value >> i) & 1) bytes.back() |= static_cast<uint8_t>(0x80 >> fill);
      fill = (fill + 1) & 7;
    }
  }

  // The low `bitCount` bits of `value`.
  BitWriter& put(uint32_t value, int32_t bitCount) {
    putBits(value, bitCount);
    return *this;
  }
  // A literal run of 1 to 8 bytes: flag 1, the count less one in 3 bits, the bytes.
  BitWriter& literals(const Bytes& run) {
    put(8u | static_cast<uint32_t>(run.size() - 1), 4);
    for (uint8_t b : run) put(b, 8);
    return *this;
  }
  // A match of `length` bytes (2 to 17) from window cell `windowPos`: flag 0, the position in 12 bits, the length
  // less two in 4 bits (the length field).
  BitWriter& match(uint32_t windowPos, uint32_t length) { return put(windowPos << 4 | (length - 2), 17); }
  // The end token: a match from cell 0.
  BitWriter& end() { return put(0, 13); }

  Bytes bytes;
  uint64_t bits = 0;  // written so far, padding not counted

 private:
  int32_t fill = 0;
};

}  // namespace test_lz
