// The LZ bit format of packing type 1 and of legacy archive bodies, shared by LzCodec and PackedFile.
// Bits are taken MSB first. Tokens: literal run (1, 3-bit count n, n + 1 bytes), match (0, 12-bit window position
// 1..4095, 4-bit length field l: l + 2 bytes), end (0, position 0). A 4096-byte window whose write position starts
// at 1. The decoder keeps all its state in LzDecoderState, so a run or a match continues across calls; the caller
// supplies the bits (its own bit buffer and byte source). Nothing here allocates except the encoder's work area.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int32_t kLzWindowSize = 4096;

enum class LzMode {
  Optimal,  // the smallest output the format allows for the input (optimal parse over exact bit costs)
  Fast,     // greedy with lazy matching; a little larger, several times faster
};

// Decoder state: lzState 0 = expecting a token, 1 = inside a literal run, 2 = copying a match, 3 = ended.
struct LzDecoderState {
  uint32_t lzState = 0;
  int32_t lzCount = 0;
  int32_t windowPos = 1;
  int32_t matchPos = 0;
  int32_t matchLength = 0;
};

// Decodes up to `count` bytes into `out`; returns how many were produced (fewer only at the end token or when the
// bits run out, which read as zeros). BitSource provides `uint32_t take(int32_t bitCount)` returning the next field,
// or 0 bits where no byte could be had. The window must hold kLzWindowSize bytes.
template <class BitSource>
int32_t lzDecode(LzDecoderState& state, uint8_t* window, BitSource& bits, uint8_t* out, int32_t count);

// Receives the encoder's bit fields, MSB first.
class LzBitSink {
 public:
  virtual ~LzBitSink() = default;
  virtual void putBits(uint32_t value, int32_t bitCount) = 0;
};

// Encodes `length` bytes as tokens followed by the end token; the sink pads to a whole byte itself. Returns false
// only when the encoder's work area cannot be allocated (nothing is emitted then).
bool lzEncode(const uint8_t* data, size_t length, LzMode mode, LzBitSink& sink);


template <class BitSource>
int32_t lzDecode(LzDecoderState& state, uint8_t* window, BitSource& bits, uint8_t* out, int32_t count) {
  int32_t produced = 0;
  while (produced < count) {
    uint8_t byte;
    switch (state.lzState) {
      case 0:
        if (bits.take(1) != 0) {
          state.lzState = 1;
          state.lzCount = static_cast<int32_t>(bits.take(3));
          byte = static_cast<uint8_t>(bits.take(8));
          window[state.windowPos] = byte;
          state.windowPos = (state.windowPos + 1) & (kLzWindowSize - 1);
          if (state.lzCount == 0) state.lzState = 0;
          out[produced++] = byte;
        } else {
          state.lzState = 2;
          state.matchPos = static_cast<int32_t>(bits.take(12));
          if (state.matchPos == 0) {
            state.lzState = 3;
            return produced;
          }
          state.matchLength = static_cast<int32_t>(bits.take(4)) + 1;
          state.lzCount = 0;
        }
        break;
      case 1:
        byte = static_cast<uint8_t>(bits.take(8));
        window[state.windowPos] = byte;
        state.windowPos = (state.windowPos + 1) & (kLzWindowSize - 1);
        if (--state.lzCount == 0) state.lzState = 0;
        out[produced++] = byte;
        break;
      case 2:
        byte = window[(state.matchPos + state.lzCount) & (kLzWindowSize - 1)];
        window[state.windowPos] = byte;
        state.windowPos = (state.windowPos + 1) & (kLzWindowSize - 1);
        if (++state.lzCount > state.matchLength) state.lzState = 0;
        out[produced++] = byte;
        break;
      default:
        return produced;
    }
  }
  return produced;
}
