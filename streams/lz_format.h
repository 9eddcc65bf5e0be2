// The LZ bit format of packing type 1 and of legacy archive bodies, shared by LzCodec and PackedFile.
// Bits are taken MSB first. Tokens: literal run (1, 3-bit count n, n + 1 bytes), match (0, 12-bit window position
// 1..4095, 4-bit length field l: l + 2 bytes), end (0, position 0). A 4096-byte window whose write position starts
// at 1. The decoder keeps all its state in LzDecoderState, so a run or a match continues across calls; the caller
// supplies the bits (its own bit buffer and byte source). Nothing here allocates except the encoder's work area.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#if defined(__GNUC__)
#define LZ_ALWAYS_INLINE __attribute__((always_inline))
#else
#define LZ_ALWAYS_INLINE
#endif

constexpr int32_t kLzWindowSize = 4096;
constexpr int32_t kLzMinMatch = 2;
constexpr int32_t kLzMaxMatch = 17;
constexpr int32_t kLzMaxRun = 8;
// Exact bit costs of the tokens: a literal run of k bytes costs kLzRunBits + 8k, a match kLzMatchBits.
constexpr int32_t kLzRunBits = 4;
constexpr int32_t kLzMatchBits = 17;
constexpr int32_t kLzEndBits = 13;

enum class LzMode {
  Optimal,  // the smallest output the format allows (optimal parse over exact bit costs), per 1 MiB block
  Fast,     // greedy parse with one step of lazy matching over bounded hash chains; ~2 % larger, 4x faster
};

// The 8 bytes at `bytes` as a big-endian word: how the bit readers fill their 64-bit reservoirs (bits MSB first).
inline uint64_t lzLoadBigEndian64(const uint8_t* bytes) {
  uint64_t word;
#if defined(__GNUC__) && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  memcpy(&word, bytes, sizeof word);
  word = __builtin_bswap64(word);
#else
  word = 0;
  for (int32_t i = 0; i < 8; ++i) word = word << 8 | bytes[i];
#endif
  return word;
}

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
  // n 8-bit fields into out[0, n) at once, from a byte source that can hand out the next n bytes as a block
  // (`const uint8_t* aheadBlock(int32_t n)`, null when it has fewer; those then come one by one from next()).
  // Each such field takes exactly one byte, so the accumulator and bitCount end as n takes would leave them.
  template <class B = ByteSource>
  auto takeBytes(uint8_t* out, int32_t n) -> decltype(std::declval<B&>().aheadBlock(n), void()) {
    const uint8_t* block = bytes.aheadBlock(n);
    if (block == nullptr) {
      for (int32_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(take(8));
      return;
    }
    int32_t unread = bitCount + 1;
    uint32_t acc = bitBuffer;
    for (int32_t i = 0; i < n; ++i) {
      acc = acc << 8 | block[i];
      out[i] = static_cast<uint8_t>(acc >> unread);
    }
    bitBuffer = acc;
  }
  // Told that the next fields, taken one after another, hold `bits` bits in all (see lzDecode): a byte source that
  // can fetch bytes ahead gets exactly the bytes those takes would read one by one.
  template <class B = ByteSource>
  auto aheadBits(int32_t bits) -> decltype(std::declval<B&>().ahead(bits), void()) {
    int32_t missing = bits - (bitCount + 1);
    if (missing > 0) bytes.ahead((missing + 7) / 8);
  }
};

// Bits from a packed body held whole in memory: eight bytes at a time into a 64-bit reservoir while they last, the
// format's rule at the end (a field that needs a missing byte reads as 0, and so does every field after it: the
// accumulator has been shifted past the bits it still held).
class LzMemoryBits {
 public:
  LzMemoryBits(const uint8_t* data, size_t size) : next(data), end(data + size) {}

  uint32_t take(int32_t n) {
    if (available < n && !refill(n)) return 0;
    available -= n;
    return static_cast<uint32_t>(reservoir >> available) & ((1u << n) - 1);
  }
  // n (1 to 8) 8-bit fields into out[0, n), writing 8 bytes at out: one shift while the reservoir holds them all.
  void takeBytes(uint8_t* out, int32_t n) {
    int32_t want = 8 * n;
    if (available < want && end - next >= 8) refill(want);
    if (available >= want) {
      uint64_t bits = reservoir << (64 - available);
      for (int32_t i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
      available -= want;
      return;
    }
    for (int32_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(take(8));
  }
  // Input bytes not yet taken into the reservoir.
  size_t bytesLeft() const { return static_cast<size_t>(end - next); }

 private:
  bool refill(int32_t n) {
    if (end - next >= 8) {
      uint64_t word = lzLoadBigEndian64(next);
      int32_t bytes = (64 - available) >> 3;
      if (bytes == 0) return available >= n;
      reservoir = bytes == 8 ? word : (reservoir << (bytes * 8)) | (word >> (64 - bytes * 8));
      next += bytes;
      available += bytes * 8;
      return true;
    }
    while (available < n) {
      if (next == end) {
        available = 0;
        return false;
      }
      reservoir = reservoir << 8 | *next++;
      available += 8;
    }
    return true;
  }

  const uint8_t* next;
  const uint8_t* end;
  uint64_t reservoir = 0;
  int32_t available = 0;
};

// A whole decoder over memory: LzMemoryDecoder d(packed, size); d.read(out, count) as often as wanted.
class LzMemoryDecoder {
 public:
  LzMemoryDecoder(const uint8_t* packed, size_t size) : bits(packed, size) {}
  int32_t read(uint8_t* out, int32_t count) {
    LzMemoryBits local = bits;
    int32_t produced = lzDecode(state, window, local, out, count);
    bits = local;
    return produced;
  }
  uint8_t* windowBytes() { return window; }
  const LzDecoderState& decoderState() const { return state; }

 private:
  LzMemoryBits bits;
  LzDecoderState state;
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

// LzMode::Optimal parses the input in blocks of this many bytes, each the smallest the format allows with no token
// crossing the block's end (the cut costs a few bits a block at most), so that its work area (3 bytes an input
// byte) stays at 3 MiB whatever the input's size.
constexpr int32_t kLzOptimalBlock = 1 << 20;
// The optimal encoder with blocks of `blockBytes` (1 or more): what lzEncode does with kLzOptimalBlock.
bool lzEncodeOptimalInBlocks(const uint8_t* data, size_t length, int32_t blockBytes, LzBitSink& sink);


// A BitSource may offer `void aheadBits(int32_t bits)`: told just before the decoder takes fields of `bits` bits in
// all, one after another with nothing in between, it may fetch what they need at once.
template <class BitSource>
auto lzAheadBits(BitSource& bits, int32_t count, int) -> decltype(bits.aheadBits(count), void()) {
  bits.aheadBits(count);
}
template <class BitSource>
void lzAheadBits(BitSource&, int32_t, long) {}

// Takes n (1 to 8) literals into out[0, n); 8 bytes at `out` may be written. A BitSource may do it at once with
// `void takeBytes(uint8_t* out, int32_t n)` under that same contract.
template <class BitSource>
auto lzTakeLiterals(BitSource& bits, uint8_t* out, int32_t n, int) -> decltype(bits.takeBytes(out, n), void()) {
  bits.takeBytes(out, n);
}
template <class BitSource>
void lzTakeLiterals(BitSource& bits, uint8_t* out, int32_t n, long) {
  lzAheadBits(bits, 8 * n, 0);
  for (int32_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(bits.take(8));
}

template <class BitSource>
int32_t lzDecode(LzDecoderState& state, uint8_t* window, BitSource& bits, uint8_t* out, int32_t count) {
  constexpr int32_t kMask = kLzWindowSize - 1;
  if (count <= 0) return 0;
  // The bytes of this call go to `out` only; the window receives them when the call ends. Until then a cell that
  // this call has written is read from `out`: out[o] belongs to cell (start + o) mod 4096, so cell c, read while
  // byte `at` is produced, holds out[at - d] with d = (start + at - c) mod 4096 (0 meaning 4096) when that index is
  // in this call, and otherwise still its old content in the window.
  const int32_t start = state.windowPos & kMask;
  uint32_t lzState = state.lzState;
  int32_t lzCount = state.lzCount;
  int32_t matchPos = state.matchPos;
  int32_t matchLength = state.matchLength;
  int32_t produced = 0;
  auto copy = [&](int32_t from, int32_t n) LZ_ALWAYS_INLINE {
    int32_t distance = (start + produced - from) & kMask;
    if (distance == 0) distance = kLzWindowSize;
    uint8_t* to = out + produced;
    if (distance <= produced) {
      const uint8_t* source = to - distance;
      if (distance >= 8 && count - produced >= n + 8) {
        // Eight bytes at a time, each piece read only after the bytes it depends on are written; may write up to
        // 7 bytes past the match, all inside `out`, which later bytes overwrite or the caller ignores.
        for (int32_t i = 0; i < n; i += 8) {
          uint64_t piece;
          memcpy(&piece, source + i, sizeof piece);
          memcpy(to + i, &piece, sizeof piece);
        }
      } else {
        for (int32_t i = 0; i < n; ++i) to[i] = source[i];
      }
    } else if (produced + n <= distance && (from & kMask) + n <= kLzWindowSize) {
      // All from cells this call has not written yet, and without wrapping.
      const uint8_t* source = window + (from & kMask);
      for (int32_t i = 0; i < n; ++i) to[i] = source[i];
    } else {
      for (int32_t i = 0; i < n; ++i) {
        int32_t back = produced + i - distance;
        to[i] = back >= 0 ? out[back] : window[(from + i) & kMask];
      }
    }
    produced += n;
  };
  while (produced < count) {
    if (lzState == 0) {
      if (count - produced >= 2 * kLzMaxMatch) {
        // Room for any whole token: no state to keep between its parts.
        if (bits.take(1) != 0) {
          int32_t n = static_cast<int32_t>(bits.take(3)) + 1;
          lzTakeLiterals(bits, out + produced, n, 0);
          produced += n;
          lzCount = 0;
          continue;
        }
        lzAheadBits(bits, 12, 0);
        matchPos = static_cast<int32_t>(bits.take(12));
        if (matchPos == 0) {
          lzState = 3;
          break;
        }
        matchLength = static_cast<int32_t>(bits.take(4)) + 1;
        lzCount = matchLength + 1;
        copy(matchPos, lzCount);
        continue;
      }
      if (bits.take(1) != 0) {
        lzCount = static_cast<int32_t>(bits.take(3));
        out[produced++] = static_cast<uint8_t>(bits.take(8));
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
      if (n < 0) n = 0;
      if (n > 1) lzAheadBits(bits, 8 * n, 0);
      for (int32_t i = 0; i < n; ++i) out[produced + i] = static_cast<uint8_t>(bits.take(8));
      produced += n;
      lzCount -= n;
      if (lzCount <= 0) lzState = 0;
    } else if (lzState == 2) {
      int32_t left = matchLength + 1 - lzCount;
      if (left < 0) left = 0;
      int32_t n = count - produced < left ? count - produced : left;
      copy(matchPos + lzCount, n);
      lzCount += n;
      if (lzCount > matchLength) lzState = 0;
    } else {
      break;  // 3 (ended), or a state no decoder sets
    }
  }
  // The window takes the last 4096 bytes (at most) of this call.
  int32_t keep = produced < kLzWindowSize ? produced : kLzWindowSize;
  int32_t first = produced - keep;                 // out[first] goes to cell (start + first) mod 4096
  int32_t cell = (start + first) & kMask;
  int32_t head = kLzWindowSize - cell < keep ? kLzWindowSize - cell : keep;
  memcpy(window + cell, out + first, static_cast<size_t>(head));
  memcpy(window, out + first + head, static_cast<size_t>(keep - head));
  state.lzState = lzState;
  state.lzCount = lzCount;
  state.windowPos = (start + produced) & kMask;
  state.matchPos = matchPos;
  state.matchLength = matchLength;
  return produced;
}
