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
#define LZ_UNLIKELY(condition) __builtin_expect(condition, 0)
#else
#define LZ_ALWAYS_INLINE
#define LZ_UNLIKELY(condition) (condition)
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
  Fast,     // the same parse per 32 KiB block over a bounded match search: within about 1 % of Optimal's size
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

// `word` into the 8 bytes at `bytes`, most significant byte first.
inline void lzStoreBigEndian64(uint8_t* bytes, uint64_t word) {
#if defined(__GNUC__) && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  word = __builtin_bswap64(word);
  memcpy(bytes, &word, sizeof word);
#else
  for (int32_t i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(word >> (56 - 8 * i));
#endif
}

// Takes n (1 to 8) 8-bit fields at once where a reservoir's `*available` unread bits (its low bits) hold them all:
// writes 8 bytes at `out`, the fields first, and lowers *available. False, with nothing taken, when they are not
// all held.
inline bool lzTakeHeldBytes(uint64_t reservoir, int32_t* available, uint8_t* out, int32_t n) {
  int32_t want = 8 * n;
  if (*available < want) return false;
  lzStoreBigEndian64(out, reservoir << (64 - *available));
  *available -= want;
  return true;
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
// window, whatever the bits say. `history` (0 to kLzWindowSize) bytes before `out` may hold the output just before
// this call, in order (what the window holds, laid out straight): matches that reach back into them copy from
// there, as from the bytes of this call, instead of from the window; they are read, never written. With all
// kLzWindowSize of them the window is never read, and `keepWindow` false leaves it unwritten too (the caller, which
// holds the output laid out straight, brings the window up to date itself before it is needed again).
template <class BitSource>
int32_t lzDecode(LzDecoderState& state, uint8_t* window, BitSource& bits, uint8_t* out, int32_t count,
                 int32_t history = 0, bool keepWindow = true);

// The unread bits of a BitSource as memory, for the decoder's fast path: bit `bitPos` (MSB first) of the bytes
// from `data` is the next one to take, and every byte up to `end` may be read. A BitSource may offer
// `bool lendSpan(LzBitSpan*)`, true when all its unread bits lie there (and, lent, stay valid until given back),
// and `void returnSpan(const LzBitSpan&)`, after which it holds exactly what taking the fields up to the returned
// bitPos one by one would have left it with.
struct LzBitSpan {
  const uint8_t* data = nullptr;
  const uint8_t* end = nullptr;
  size_t bitPos = 0;
};

// A span never reaches further than this, so its bit positions fit a 32-bit size_t.
constexpr size_t kLzMaxSpan = size_t(1) << 24;

// The span of a reservoir whose `available` unread bits are the last ones of the bytes before `next` (none of them
// before `first`), with bytes readable up to `end`: false when those bits do not all lie in [first, next).
inline bool lzSpanBefore(const uint8_t* first, const uint8_t* next, const uint8_t* end, int32_t available,
                         LzBitSpan* span) {
  size_t held = (static_cast<size_t>(available) + 7) / 8;
  if (first == nullptr || held > static_cast<size_t>(next - first)) return false;
  span->data = next - held;
  span->bitPos = held * 8 - static_cast<size_t>(available);
  span->end = static_cast<size_t>(end - span->data) > kLzMaxSpan ? span->data + kLzMaxSpan : end;
  return true;
}

// What a reservoir holds once the fields up to span.bitPos are taken one by one: the bytes they reach are loaded,
// and fewer than 8 of their bits are unread (the reservoir's bits above those are never read).
inline void lzSpanTaken(const LzBitSpan& span, const uint8_t** next, uint64_t* reservoir, int32_t* available) {
  size_t byte = span.bitPos >> 3;
  int32_t offset = static_cast<int32_t>(span.bitPos & 7);
  *next = span.data + byte + (offset != 0 ? 1 : 0);
  *available = offset != 0 ? 8 - offset : 0;
  *reservoir = offset != 0 ? span.data[byte] : 0;
}

// Bits from a packed body held whole in memory: eight bytes at a time into a 64-bit reservoir while they last, the
// format's rule at the end (a field that needs a missing byte reads as 0, and so does every field after it: the
// accumulator has been shifted past the bits it still held).
class LzMemoryBits {
 public:
  LzMemoryBits(const uint8_t* data, size_t size) : begin(data), next(data), end(data + size) {}

  uint32_t take(int32_t n) {
    if (available < n && !refill(n)) return 0;
    available -= n;
    return static_cast<uint32_t>(reservoir >> available) & ((1u << n) - 1);
  }
  // n (1 to 8) 8-bit fields into out[0, n), writing 8 bytes at out: one shift while the reservoir holds them all.
  void takeBytes(uint8_t* out, int32_t n) {
    if (available < 8 * n && end - next >= 8) refill(8 * n);
    if (lzTakeHeldBytes(reservoir, &available, out, n)) return;
    for (int32_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(take(8));
  }
  // The fast path's view of the bits (see LzBitSpan): always available, the body being in memory.
  bool lendSpan(LzBitSpan* span) const { return lzSpanBefore(begin, next, end, available, span); }
  void returnSpan(const LzBitSpan& span) { lzSpanTaken(span, &next, &reservoir, &available); }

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

  const uint8_t* begin;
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


template <class BitSource>
auto lzLendSpan(BitSource& bits, LzBitSpan* span, int) -> decltype(bits.lendSpan(span)) {
  return bits.lendSpan(span);
}
template <class BitSource>
bool lzLendSpan(BitSource&, LzBitSpan*, long) {
  return false;
}
template <class BitSource>
auto lzReturnSpan(BitSource& bits, const LzBitSpan& span, int) -> decltype(bits.returnSpan(span)) {
  bits.returnSpan(span);
}
template <class BitSource>
void lzReturnSpan(BitSource&, const LzBitSpan&, long) {}

// Bytes a token of the fast path may write from its first output byte (a match's 17 in pieces of 16 or 8 and one;
// a literal run's 8), and bytes it may read from its first input byte (a literal run: 4 + 64 bits from a bit offset,
// read as 9 bytes; in the loop from a register, 16 bytes from the byte of its literals, for a run that is the third
// token of a word 5 bytes on).
constexpr int32_t kLzFastOutRoom = kLzMaxMatch;
constexpr int32_t kLzFastInRoom = 16;
constexpr int32_t kLzWideInRoom = 24;

// Copies `n` bytes through a register, so a source that overlaps the target is read before it is written.
template <int32_t n>
inline void lzCopyPiece(uint8_t* to, const uint8_t* from) {
  uint8_t piece[n];
  memcpy(piece, from, n);
  memcpy(to, piece, n);
}

// Takes n (1 to 8) literals into out[0, n); 8 bytes at `out` may be written. A BitSource may do it at once with
// `void takeBytes(uint8_t* out, int32_t n)` under that same contract.
template <class BitSource>
auto lzTakeLiterals(BitSource& bits, uint8_t* out, int32_t n, int) -> decltype(bits.takeBytes(out, n), void()) {
  bits.takeBytes(out, n);
}
template <class BitSource>
void lzTakeLiterals(BitSource& bits, uint8_t* out, int32_t n, long) {
  for (int32_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(bits.take(8));
}

// The window after `produced` bytes at `out` were output from window position `start`: it takes the last 4096 of
// them (at most), out[first] going to cell (start + first) mod 4096.
inline void lzKeepInWindow(uint8_t* window, int32_t start, const uint8_t* out, int32_t produced) {
  int32_t keep = produced < kLzWindowSize ? produced : kLzWindowSize;
  int32_t first = produced - keep;
  int32_t cell = (start + first) & (kLzWindowSize - 1);
  int32_t head = kLzWindowSize - cell < keep ? kLzWindowSize - cell : keep;
  memcpy(window + cell, out + first, static_cast<size_t>(head));
  memcpy(window, out + first + head, static_cast<size_t>(keep - head));
}

constexpr int32_t kLzWindowMask = kLzWindowSize - 1;

// One call of lzDecode: `count` bytes go to `out` only, with `history` bytes of the output before them laid out
// straight before `out`; the window receives them when the call ends, out[o] belonging to cell (start + o) mod
// 4096. Until then a cell that this call has written is read from `out`: cell c, read while byte `at` is produced,
// holds out[at - d] with d = (start + at - c) mod 4096 (0 meaning 4096) when that index is in this call, and
// otherwise still its old content in the window.
struct LzDecodeCall {
  uint8_t* out;
  int32_t count;
  int32_t history;
  uint8_t* window;
  int32_t start;
};

// Copies `n` bytes of a match from window cell `from` on to out[produced, produced + n), exactly as taking them one
// by one would: from `out` or the history where the call has written the cells, else from the window.
LZ_ALWAYS_INLINE inline void lzCopyMatch(const LzDecodeCall& call, int32_t produced, int32_t from, int32_t n) {
  int32_t distance = (call.start + produced - from) & kLzWindowMask;
  if (distance == 0) distance = kLzWindowSize;
  uint8_t* to = call.out + produced;
  if (distance <= produced + call.history) {
    const uint8_t* source = to - distance;
    if (distance >= 8 && call.count - produced >= n + 8) {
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
  } else if (produced + n <= distance && (from & kLzWindowMask) + n <= kLzWindowSize) {
    // All from cells this call has not written yet, and without wrapping.
    const uint8_t* source = call.window + (from & kLzWindowMask);
    for (int32_t i = 0; i < n; ++i) to[i] = source[i];
  } else {
    for (int32_t i = 0; i < n; ++i) {
      int32_t back = produced + i - distance;
      to[i] = back >= 0 ? call.out[back] : call.window[(from + i) & kLzWindowMask];
    }
  }
}

// The fast path's inner loop, with kLzFastOutRoom bytes of `out` left after `o` and the token at bit `pos` of `in`
// starting below byte `wideEnd` (kLzWideInRoom before the span's end): takes the tokens from a 64-bit word that holds
// the next token at its top, so that a token seldom waits for a load at the bit position it finds: after a match the
// word shifted on (40 bits or more are left after one, 23 or more after two; it is loaded again after a third),
// after a literal run the bits behind it, from the two loads that give its literals. Copies are fixed-size pieces
// that may write past the token (a match whose source is closer than a piece takes its first bytes one by one and
// the rest from sources moved on by its pattern). Moves `pos` and `o` past the tokens taken and sets the state that
// follows the last of them; false when it stopped at a token left to the one-by-one steps (a match that reads both
// the window and `out`, or the window across its end, or the end token).
LZ_ALWAYS_INLINE inline bool lzDecodeWide(const LzDecodeCall& call, const uint8_t* in, size_t wideEnd, size_t& pos,
                                          uint8_t*& o, LzDecoderState& s) {
  uint8_t* const out = call.out;
  uint8_t* const roomyEnd = out + call.count - kLzFastOutRoom;
  // The decoder state follows the last token: set from these when the loop ends.
  uint64_t lastMatch = 0, next = 0;
  bool lastRun = false, stopped = false;
  // Decodes the token at the top of `word`; false (and nothing done) when it is left to the steps below.
  auto token = [&](uint64_t word) LZ_ALWAYS_INLINE {
    if ((word >> 63) != 0) {
      int32_t n = static_cast<int32_t>((word >> 60) & 7) + 1;
      const uint8_t* p = in + ((pos + kLzRunBits) >> 3);
      uint32_t shift = static_cast<uint32_t>((pos + kLzRunBits) & 7);
      uint64_t second = lzLoadBigEndian64(p + 8);
      uint64_t literals = lzLoadBigEndian64(p) << shift | (second >> 1) >> (63 - shift);
      lzStoreBigEndian64(o, literals);
      // The bits after the run: 57 or more of them from the two loads.
      next = literals << (8 * n - 1) << 1 | (second << shift) >> (64 - 8 * n);
      o += n;
      pos += kLzRunBits + 8 * static_cast<size_t>(n);
      lastRun = true;
      return true;
    }
    int32_t from = static_cast<int32_t>((word >> 51) & kLzWindowMask);
    int32_t length = static_cast<int32_t>((word >> 47) & 15) + kLzMinMatch;
    int32_t at = static_cast<int32_t>(o - out);
    int32_t distance = ((call.start + at - from - 1) & kLzWindowMask) + 1;  // 1 to 4096
    if (distance <= at + call.history && from != 0) {
      // Eight bytes at a time (and the 17th alone), each read after the bytes it depends on are written.
      const uint8_t* source = o - distance;
      if (distance >= 8) {
        lzCopyPiece<8>(o, source);
        lzCopyPiece<8>(o + 8, source + 8);
        o[16] = source[16];
      } else {
        // Four bytes one by one, four more from a source moved on so that they repeat the pattern, and from there
        // a source 8 or more bytes back that repeats it too.
        static constexpr int8_t kOn[8] = {0, 1, 2, 1, 0, 4, 4, 4};
        static constexpr int8_t kBack[8] = {0, 0, 0, -1, -4, 1, 2, 3};
        o[0] = source[0];
        o[1] = source[1];
        o[2] = source[2];
        o[3] = source[3];
        source += kOn[distance];
        lzCopyPiece<4>(o + 4, source);
        source -= kBack[distance];
        lzCopyPiece<8>(o + 8, source);
        o[16] = source[8];
      }
    } else if (at + length <= distance && from + kLzMaxMatch <= kLzWindowSize && from != 0) {
      // All from cells this call has not written yet, none past the window's end.
      lzCopyPiece<16>(o, call.window + from);
      o[16] = call.window[from + 16];
    } else {
      stopped = true;
      return false;
    }
    o += length;
    pos += kLzMatchBits;
    lastMatch = word;
    lastRun = false;
    return true;
  };
  // Written out for the three tokens a word may hold, so that where the next one comes from follows from the token
  // kinds alone (a count of matches to branch on costs more than it saves).
  uint64_t word = lzLoadBigEndian64(in + (pos >> 3)) << (pos & 7);
  do {
    if (LZ_UNLIKELY(!token(word))) break;
    if ((word >> 63) != 0) {
      word = next;
      continue;
    }
    if (o > roomyEnd) break;
    word <<= kLzMatchBits;
    if (LZ_UNLIKELY(!token(word))) break;
    if ((word >> 63) != 0) {
      word = next;
      continue;
    }
    if (o > roomyEnd) break;
    word <<= kLzMatchBits;
    if (LZ_UNLIKELY(!token(word))) break;
    word = (word >> 63) != 0 ? next : lzLoadBigEndian64(in + (pos >> 3)) << (pos & 7);
  } while ((pos >> 3) < wideEnd && o <= roomyEnd);
  if (lastMatch != 0) {
    s.matchPos = static_cast<int32_t>((lastMatch >> 51) & kLzWindowMask);
    s.matchLength = static_cast<int32_t>((lastMatch >> 47) & 15) + kLzMinMatch - 1;
  }
  if (lastRun) {
    s.lzCount = 0;
  } else if (lastMatch != 0) {
    s.lzCount = s.matchLength + 1;
  }
  return !stopped;
}

// Whole tokens straight from the source's memory (`span`, at least kLzFastInRoom bytes) while their bytes lie
// kLzFastInRoom before the span's end, from out[produced] on: with room, lzDecodeWide's loop, and the tokens it
// leaves, the end token and the tokens nearer the end of `out` one by one (copied exactly; one that does not fit is
// left to the steps after this path, which split it across calls). Moves span.bitPos and `produced` past the tokens
// taken and sets the state that follows them; true when the end token was taken.
LZ_ALWAYS_INLINE inline bool lzDecodeSpan(const LzDecodeCall& call, LzBitSpan& span, int32_t& produced,
                                          LzDecoderState& s) {
  const uint8_t* in = span.data;
  size_t pos = span.bitPos;
  const size_t spanBytes = static_cast<size_t>(span.end - span.data);
  const size_t lastByte = spanBytes - kLzFastInRoom;
  const size_t wideEnd = spanBytes >= kLzWideInRoom ? spanBytes - kLzWideInRoom + 1 : 0;  // tokens start below
  uint8_t* const out = call.out;
  uint8_t* o = out + produced;
  uint8_t* const oEnd = out + call.count;
  bool ended = false;
  while ((pos >> 3) <= lastByte && o < oEnd) {
    if ((pos >> 3) < wideEnd && oEnd - o >= kLzFastOutRoom && lzDecodeWide(call, in, wideEnd, pos, o, s)) continue;
    uint64_t word = lzLoadBigEndian64(in + (pos >> 3)) << (pos & 7);
    if ((word >> 63) != 0) {
      int32_t n = static_cast<int32_t>((word >> 60) & 7) + 1;
      if (n > oEnd - o) break;
      pos += kLzRunBits;
      const uint8_t* p = in + (pos >> 3);
      uint32_t shift = static_cast<uint32_t>(pos & 7);
      uint64_t literals = lzLoadBigEndian64(p) << shift | static_cast<uint64_t>(p[8]) >> (8 - shift);
      for (int32_t i = 0; i < n; ++i) o[i] = static_cast<uint8_t>(literals >> (56 - 8 * i));
      o += n;
      pos += 8 * static_cast<size_t>(n);
      s.lzCount = 0;
      continue;
    }
    int32_t from = static_cast<int32_t>((word >> 51) & kLzWindowMask);
    if (from == 0) {
      pos += kLzEndBits;
      ended = true;
      break;
    }
    int32_t length = static_cast<int32_t>((word >> 47) & 15) + kLzMinMatch;
    if (length > oEnd - o) break;
    pos += kLzMatchBits;
    s.matchPos = from;
    s.matchLength = length - 1;
    s.lzCount = length;
    // Exact: near the end of `out`, across the window's end, or from both sides.
    lzCopyMatch(call, static_cast<int32_t>(o - out), from, length);
    o += length;
  }
  span.bitPos = pos;
  produced = static_cast<int32_t>(o - out);
  return ended;
}

// Takes one token field by field from `bits` at out[produced]: whole when any token fits what is left of `out`,
// else its first byte (a literal run) or its header (a match), the rest left to lzContinueRun and lzContinueMatch.
// True when it was the end token.
template <class BitSource>
LZ_ALWAYS_INLINE inline bool lzTakeToken(const LzDecodeCall& call, BitSource& bits, int32_t& produced,
                                         LzDecoderState& s) {
  if (call.count - produced >= 2 * kLzMaxMatch) {
    // Room for any whole token: no state to keep between its parts.
    if (bits.take(1) != 0) {
      int32_t n = static_cast<int32_t>(bits.take(3)) + 1;
      lzTakeLiterals(bits, call.out + produced, n, 0);
      produced += n;
      s.lzCount = 0;
      return false;
    }
    s.matchPos = static_cast<int32_t>(bits.take(12));
    if (s.matchPos == 0) {
      s.lzState = 3;
      return true;
    }
    s.matchLength = static_cast<int32_t>(bits.take(4)) + 1;
    s.lzCount = s.matchLength + 1;
    lzCopyMatch(call, produced, s.matchPos, s.lzCount);
    produced += s.lzCount;
    return false;
  }
  if (bits.take(1) != 0) {
    s.lzCount = static_cast<int32_t>(bits.take(3));
    call.out[produced++] = static_cast<uint8_t>(bits.take(8));
    s.lzState = s.lzCount != 0 ? 1 : 0;
    return false;
  }
  s.matchPos = static_cast<int32_t>(bits.take(12));
  if (s.matchPos == 0) {
    s.lzState = 3;
    return true;
  }
  s.matchLength = static_cast<int32_t>(bits.take(4)) + 1;
  s.lzCount = 0;
  s.lzState = 2;
  return false;
}

// Inside a literal run (lzState 1): its next lzCount literals, as many as fit.
template <class BitSource>
LZ_ALWAYS_INLINE inline void lzContinueRun(const LzDecodeCall& call, BitSource& bits, int32_t& produced,
                                           LzDecoderState& s) {
  int32_t n = call.count - produced < s.lzCount ? call.count - produced : s.lzCount;
  if (n < 0) n = 0;
  for (int32_t i = 0; i < n; ++i) call.out[produced + i] = static_cast<uint8_t>(bits.take(8));
  produced += n;
  s.lzCount -= n;
  if (s.lzCount <= 0) s.lzState = 0;
}

// Copying a match (lzState 2, lzCount of its bytes done): as many of the rest as fit.
LZ_ALWAYS_INLINE inline void lzContinueMatch(const LzDecodeCall& call, int32_t& produced, LzDecoderState& s) {
  int32_t left = s.matchLength + 1 - s.lzCount;
  if (left < 0) left = 0;
  int32_t n = call.count - produced < left ? call.count - produced : left;
  lzCopyMatch(call, produced, s.matchPos + s.lzCount, n);
  produced += n;
  s.lzCount += n;
  if (s.lzCount > s.matchLength) s.lzState = 0;
}

template <class BitSource>
int32_t lzDecode(LzDecoderState& state, uint8_t* window, BitSource& bits, uint8_t* out, int32_t count, int32_t history,
                 bool keepWindow) {
  if (count <= 0) return 0;
  const LzDecodeCall call{out, count, history, window, state.windowPos & kLzWindowMask};
  LzDecoderState s = state;
  int32_t produced = 0;
  while (produced < count) {
    LzBitSpan span;
    if (s.lzState == 0 && lzLendSpan(bits, &span, 0) && span.end - span.data >= kLzFastInRoom) {
      const bool ended = lzDecodeSpan(call, span, produced, s);
      lzReturnSpan(bits, span, 0);
      if (ended) {
        s.lzState = 3;
        break;
      }
      if (produced >= count) break;
    }
    if (s.lzState == 0) {
      if (lzTakeToken(call, bits, produced, s)) break;
    } else if (s.lzState == 1) {
      lzContinueRun(call, bits, produced, s);
    } else if (s.lzState == 2) {
      lzContinueMatch(call, produced, s);
    } else {
      break;  // 3 (ended), or a state no decoder sets
    }
  }
  if (keepWindow || history < kLzWindowSize) lzKeepInWindow(window, call.start, out, produced);
  s.windowPos = (call.start + produced) & kLzWindowMask;
  state = s;
  return produced;
}
