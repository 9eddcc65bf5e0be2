// The LZ bit format of packing type 1 and of legacy archive bodies, shared by LzCodec and PackedFile.
// Bits are taken MSB first. Tokens: literal run (1, 3-bit count n, n + 1 bytes), match (0, 12-bit window position
// 1..4095, 4-bit length field l: l + 2 bytes), end (0, position 0). A 4096-byte window whose write position starts
// at 1. The decoder keeps all its state in LzDecoderState, so a run or a match continues across calls; the caller
// supplies the bits (its own bit buffer and byte source). Nothing here allocates except the encoder's work area.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int32_t kLzWindowSize = 4096;
constexpr int32_t kLzMinMatch = 2;
constexpr int32_t kLzMaxMatch = 17;
constexpr int32_t kLzMaxRun = 8;
// Exact bit costs of the tokens: a literal run of k bytes costs kLzRunBits + 8k, a match kLzMatchBits.
constexpr int32_t kLzRunBits = 4;
constexpr int32_t kLzMatchBits = 17;
constexpr int32_t kLzEndBits = 13;

enum class LzMode {
  Optimal,  // the smallest output the format allows for the input (optimal parse over exact bit costs)
  Fast,     // near-optimal parse over a bounded match search; a little larger, several times faster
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
// or 0 bits where no byte could be had. The window must hold kLzWindowSize bytes. Writes only out[0, count) and the
// window, whatever the bits say.
template <class BitSource>
int32_t lzDecode(LzDecoderState& state, uint8_t* window, BitSource& bits, uint8_t* out, int32_t count);

// The format's bit taking over a byte source: fields MSB first through a 32-bit accumulator; when a byte cannot be
// had the accumulator has already been shifted, the field reads as 0 and bitCount stays (every reader of the format
// follows this rule, so a body cut short decodes the same everywhere). ByteSource: `bool next(uint8_t* byte)`.
// Holds its byte source and bit state by value, so they stay in registers while lzDecode writes its bytes; copy them
// back after decoding.
template <class ByteSource>
struct LzBitTaker {
  ByteSource bytes;
  int32_t bitCount;     // unread bits in bitBuffer minus 1
  uint32_t bitBuffer;   // bytes enter at the low end

  uint32_t take(int32_t n) {
    while (bitCount < n - 1) {
      bitBuffer <<= 8;
      uint8_t byte;
      if (!bytes.next(&byte)) return 0;
      bitBuffer |= byte;
      bitCount += 8;
    }
    uint32_t field = (bitBuffer >> (bitCount - n + 1)) & ((1u << n) - 1);
    bitCount -= n;
    return field;
  }
};

// Bytes from memory, for decoding a body held whole (tests, tools, benchmarks).
class LzMemoryBytes {
 public:
  LzMemoryBytes(const uint8_t* data, size_t size) : data(data), end(data + size) {}
  bool next(uint8_t* byte) {
    if (data == end) return false;
    *byte = *data++;
    return true;
  }
  size_t left() const { return static_cast<size_t>(end - data); }

 private:
  const uint8_t* data;
  const uint8_t* end;
};

// A whole decoder over memory: LzMemoryDecoder d(packed, size); d.read(out, count) as often as wanted.
class LzMemoryDecoder {
 public:
  LzMemoryDecoder(const uint8_t* packed, size_t size) : bytes(packed, size) {}
  int32_t read(uint8_t* out, int32_t count) {
    LzBitTaker<LzMemoryBytes> bits{bytes, bitCount, bitBuffer};
    int32_t produced = lzDecode(state, window, bits, out, count);
    bytes = bits.bytes;
    bitCount = bits.bitCount;
    bitBuffer = bits.bitBuffer;
    return produced;
  }
  uint8_t* windowBytes() { return window; }
  const LzDecoderState& decoderState() const { return state; }
  size_t bytesLeft() const { return bytes.left(); }

 private:
  LzMemoryBytes bytes;
  LzDecoderState state;
  int32_t bitCount = -1;
  uint32_t bitBuffer = 0;
  uint8_t window[kLzWindowSize] = {};
};

// Receives the encoder's bit fields, MSB first: the low `bitCount` bits (1 to 24) of `value`.
class LzBitSink {
 public:
  virtual ~LzBitSink() = default;
  virtual void putBits(uint32_t value, int32_t bitCount) = 0;
};

// Encodes `length` bytes as tokens followed by the end token; the sink pads to a whole byte itself. Returns false
// only when the encoder's work area cannot be allocated (or the input exceeds 2^31 - 64 bytes); nothing is emitted
// then. Matches copy only bytes already written, never start in window cell 0 and reach back at most 4096 bytes.
bool lzEncode(const uint8_t* data, size_t length, LzMode mode, LzBitSink& sink);


template <class BitSource>
int32_t lzDecode(LzDecoderState& state, uint8_t* window, BitSource& bits, uint8_t* out, int32_t count) {
  constexpr int32_t kMask = kLzWindowSize - 1;
  // Locals, written back at every exit, so the loops run in registers.
  uint32_t lzState = state.lzState;
  int32_t lzCount = state.lzCount;
  int32_t windowPos = state.windowPos & kMask;
  int32_t matchPos = state.matchPos;
  int32_t matchLength = state.matchLength;
  int32_t produced = 0;
  while (produced < count) {
    if (lzState == 0) {
      if (bits.take(1) != 0) {
        lzCount = static_cast<int32_t>(bits.take(3));
        uint8_t byte = static_cast<uint8_t>(bits.take(8));
        window[windowPos] = byte;
        windowPos = (windowPos + 1) & kMask;
        out[produced++] = byte;
        lzState = lzCount != 0 ? 1 : 0;
        continue;
      }
      matchPos = static_cast<int32_t>(bits.take(12));
      if (matchPos == 0) {
        lzState = 3;
        break;
      }
      matchLength = static_cast<int32_t>(bits.take(4)) + 1;
      lzCount = 0;
      lzState = 2;
    }
    if (lzState == 1) {
      int32_t n = count - produced < lzCount ? count - produced : lzCount;
      for (int32_t i = 0; i < n; ++i) {
        uint8_t byte = static_cast<uint8_t>(bits.take(8));
        window[windowPos] = byte;
        windowPos = (windowPos + 1) & kMask;
        out[produced++] = byte;
      }
      lzCount -= n;
      if (lzCount == 0) lzState = 0;
    } else if (lzState == 2) {
      int32_t left = matchLength + 1 - lzCount;
      if (left < 0) left = 0;
      int32_t n = count - produced < left ? count - produced : left;
      int32_t from = matchPos + lzCount;
      for (int32_t i = 0; i < n; ++i) {
        uint8_t byte = window[(from + i) & kMask];
        window[windowPos] = byte;
        windowPos = (windowPos + 1) & kMask;
        out[produced++] = byte;
      }
      lzCount += n;
      if (lzCount > matchLength) lzState = 0;
    } else {
      break;  // 3 (ended), or a state no decoder sets
    }
  }
  state.lzState = lzState;
  state.lzCount = lzCount;
  state.windowPos = windowPos;
  state.matchPos = matchPos;
  state.matchLength = matchLength;
  return produced;
}
