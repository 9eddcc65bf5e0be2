// ReferenceDecoder: the LZ decoder written out bit by bit from the format's rules, an oracle for the real ones in
// the tests. One output byte per step; each source byte is taken only when a field runs short of bits, and a byte
// that cannot be had gives a zero field and leaves the unread count as it was: a chunk body's codec has shifted the
// accumulator before it asked for the byte, the packed file's legacy body keeps it unshifted (so the fields after
// a missing one still read the bits it held). Header-only; one thread per decoder.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "streams/chunk_stream.h"
#include "streams/lz_format.h"

namespace test_lz {

class ReferenceDecoder {
 public:
  using Bytes = std::vector<uint8_t>;

  // Takes its bytes from `source` with ChunkStream::readByte, at the moment a field needs them: the measure of what
  // a codec may take from its source, and when.
  explicit ReferenceDecoder(ChunkStream* source) : stream(source) { std::memset(window, 0, sizeof window); }
  enum class MissingByte { ShiftsTheAccumulator, KeepsTheAccumulator };

  // Takes its bytes from `packed`, which must outlive the decoder.
  explicit ReferenceDecoder(const Bytes& packed, MissingByte rule = MissingByte::ShiftsTheAccumulator)
      : packed(&packed), rule(rule) {
    std::memset(window, 0, sizeof window);
  }
  explicit ReferenceDecoder(Bytes&&, MissingByte = MissingByte::ShiftsTheAccumulator) = delete;

  // Up to `count` more output bytes; fewer once the end token has been read.
  Bytes read(size_t count) {
    Bytes out;
    while (out.size() < count) {
      if (lzState == 0) {
        if (take(1) == 1) {
          lzState = 1;
          lzCount = static_cast<int32_t>(take(3));
          out.push_back(put(static_cast<uint8_t>(take(8))));
          if (lzCount == 0) lzState = 0;
        } else {
          lzState = 2;
          matchPos = static_cast<int32_t>(take(12));
          if (matchPos == 0) {
            lzState = 3;
            break;
          }
          matchLength = static_cast<int32_t>(take(4)) + 1;
          lzCount = 0;
          out.push_back(copy());
        }
      } else if (lzState == 1) {
        out.push_back(put(static_cast<uint8_t>(take(8))));
        if (--lzCount == 0) lzState = 0;
      } else if (lzState == 2) {
        out.push_back(copy());
      } else {
        break;
      }
    }
    return out;
  }

 private:
  bool nextByte(uint8_t* byte) {
    if (stream != nullptr) return stream->readByte(byte) == 1;
    if (next >= packed->size()) return false;
    *byte = (*packed)[next++];
    return true;
  }
  uint32_t take(int32_t n) {
    while (bitCount < n - 1) {
      uint8_t byte;
      if (rule == MissingByte::ShiftsTheAccumulator) bitBuffer <<= 8;
      if (!nextByte(&byte)) return 0;
      if (rule == MissingByte::KeepsTheAccumulator) bitBuffer <<= 8;
      bitBuffer |= byte;
      bitCount += 8;
    }
    uint32_t field = (bitBuffer >> (bitCount - n + 1)) & ((1u << n) - 1);
    bitCount -= n;
    return field;
  }
  uint8_t put(uint8_t byte) {
    window[windowPos] = byte;
    windowPos = (windowPos + 1) % kLzWindowSize;
    return byte;
  }
  uint8_t copy() {
    uint8_t byte = put(window[(matchPos + lzCount) % kLzWindowSize]);
    if (++lzCount > matchLength) lzState = 0;
    return byte;
  }

  ChunkStream* stream = nullptr;
  const Bytes* packed = nullptr;
  MissingByte rule = MissingByte::ShiftsTheAccumulator;
  size_t next = 0;
  int32_t bitCount = -1;
  uint32_t bitBuffer = 0;
  int32_t lzState = 0, lzCount = 0, windowPos = 1, matchPos = 0, matchLength = 0;
  uint8_t window[kLzWindowSize];
};

}  // namespace test_lz
