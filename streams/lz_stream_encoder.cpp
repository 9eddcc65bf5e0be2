#include "streams/lz_stream_encoder.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// The input as the parse sees it: bytes by their position in the whole input, of which only a stretch may be held
// (data + pos is the byte at input position pos; positions outside the stretch are never asked for).
struct LzInput {
  const uint8_t* bytes;  // the byte at input position `origin`
  int32_t origin;
  const uint8_t* operator+(int32_t pos) const { return bytes + (pos - origin); }
};

constexpr int32_t kMask = kLzWindowSize - 1;
// A match may reach back a whole window: at distance 4096 the source cell is the one about to be overwritten, and
// the decoder reads each cell before it writes it.
constexpr int32_t kMaxDistance = kLzWindowSize;
// Node slots of the match finders: a power of two above kMaxDistance, so no slot within reach is ever reused.
constexpr int32_t kSlots = 2 * kLzWindowSize;
constexpr int32_t kSlotMask = kSlots - 1;
constexpr int32_t kNone = -1;
constexpr uint64_t kUnreached = ~0ull;

// Input byte j lands in window cell (j + 1) mod 4096. Cell 0 reads as the end token, so the bytes that land there
// can be copied only from inside a match that runs across it, never as a match's first byte.
inline bool canStartMatch(int32_t source) { return ((source + 1) & kMask) != 0; }

inline int32_t pairKey(const uint8_t* p) { return p[0] | (p[1] << 8); }

inline uint64_t load64(const uint8_t* p) {
  uint64_t v;
  memcpy(&v, p, sizeof v);
  return v;
}

// Common prefix of cand and cur from `len` on, at most `limit`; `wide` says 8 bytes may be read at cur + len for
// every len below limit (the input runs on far enough).
inline int32_t extend(const uint8_t* cand, const uint8_t* cur, int32_t len, int32_t limit, bool wide) {
  if (wide) {
    while (len < limit) {
      uint64_t diff = load64(cand + len) ^ load64(cur + len);
      if (diff != 0) {
        len += __builtin_ctzll(diff) >> 3;
        return len < limit ? len : limit;
      }
      len += 8;
    }
    return limit;
  }
  while (len < limit && cand[len] == cur[len]) ++len;
  return len;
}

inline uint32_t tripleHash(const uint8_t* p, int32_t bits) {
  return ((static_cast<uint32_t>(p[0]) | p[1] << 8 | p[2] << 16) * 2654435761u) >> (32 - bits);
}

// Exact longest match. Matches of 3 bytes and more: binary trees of the sources whose first 3 bytes hash alike,
// newest node at the root (every node is newer than its subtrees), so a node out of reach ends the walk with
// everything below it; the search path passes the input's lexicographic neighbours, one of which holds the longest
// common prefix. Matches of 2 bytes: the newest source with those 2 bytes. Bytes in cell 0 are never inserted.
class TreeFinder {
 public:
  static constexpr int32_t kHashBits = 14;

  bool allocate() {
    head3 = static_cast<int32_t*>(malloc(sizeof(int32_t) * (1 << kHashBits)));
    head2 = static_cast<int32_t*>(malloc(sizeof(int32_t) * 65536));
    son = static_cast<int32_t*>(malloc(sizeof(int32_t) * 2 * kSlots));
    if (head3 == nullptr || head2 == nullptr || son == nullptr) return false;
    for (int32_t i = 0; i < (1 << kHashBits); ++i) head3[i] = kNone;
    for (int32_t i = 0; i < 65536; ++i) head2[i] = kNone;
    return true;
  }
  ~TreeFinder() {
    free(head3);
    free(head2);
    free(son);
  }

  // The longest match (0 when there is none of 2 bytes) for data[pos..] among the sources in reach, capped at
  // `limit` (2 to 17); afterwards pos is itself a source for later positions, where it may start one. `wide`: 8
  // bytes may be read at every offset below limit.
  int32_t find(LzInput data, int32_t pos, int32_t limit, bool wide, int32_t* distance) {
    const uint8_t* cur = data + pos;
    bool source = canStartMatch(pos);
    int32_t best = 0;
    if (limit >= 3) {
      uint32_t key = tripleHash(cur, kHashBits);
      int32_t match = head3[key];
      if (source) {
        head3[key] = pos;
        best = insert(data, pos, limit, wide, match, distance);
      } else {
        best = search(data, pos, limit, wide, match, distance);
      }
    }
    int32_t key2 = pairKey(cur);
    if (best < kLzMinMatch) {
      best = 0;
      int32_t near = head2[key2];
      if (near != kNone && pos - near <= kMaxDistance) {
        best = kLzMinMatch;
        *distance = pos - near;
      }
    }
    if (source) head2[key2] = pos;
    return best;
  }

 private:
  int32_t insert(LzInput data, int32_t pos, int32_t limit, bool wide, int32_t match, int32_t* distance) {
    const uint8_t* cur = data + pos;
    int32_t* less = &son[(pos & kSlotMask) * 2];          // where the next node below cur is hung
    int32_t* greater = &son[(pos & kSlotMask) * 2 + 1];   // where the next node above cur is hung
    int32_t lessLen = 0;
    int32_t greaterLen = 0;
    int32_t best = 0;
    for (;;) {
      if (match == kNone || pos - match > kMaxDistance) {
        *less = kNone;
        *greater = kNone;
        return best;
      }
      int32_t* pair = &son[(match & kSlotMask) * 2];
      const uint8_t* cand = data + match;
      int32_t len = extend(cand, cur, lessLen < greaterLen ? lessLen : greaterLen, limit, wide);
      if (len > best) {
        best = len;
        *distance = pos - match;
      }
      if (len == limit) {
        // Same key as far as it can be compared: cur replaces the older node.
        *less = pair[0];
        *greater = pair[1];
        return best;
      }
      if (cand[len] < cur[len]) {
        *less = match;
        less = &pair[1];
        match = *less;
        lessLen = len;
      } else {
        *greater = match;
        greater = &pair[0];
        match = *greater;
        greaterLen = len;
      }
    }
  }

  // The same walk without changing the tree, for a position that may not become a source.
  int32_t search(LzInput data, int32_t pos, int32_t limit, bool wide, int32_t match, int32_t* distance) {
    const uint8_t* cur = data + pos;
    int32_t lessLen = 0;
    int32_t greaterLen = 0;
    int32_t best = 0;
    while (match != kNone && pos - match <= kMaxDistance) {
      const int32_t* pair = &son[(match & kSlotMask) * 2];
      const uint8_t* cand = data + match;
      int32_t len = extend(cand, cur, lessLen < greaterLen ? lessLen : greaterLen, limit, wide);
      if (len > best) {
        best = len;
        *distance = pos - match;
      }
      if (len == limit) break;
      if (cand[len] < cur[len]) {
        match = pair[1];
        lessLen = len;
      } else {
        match = pair[0];
        greaterLen = len;
      }
    }
    return best;
  }

  int32_t* head3 = nullptr;
  int32_t* head2 = nullptr;
  int32_t* son = nullptr;
};

inline uint32_t quadHash(const uint8_t* p, int32_t bits) {
  uint32_t v;
  memcpy(&v, p, sizeof v);
  return (v * 2654435761u) >> (32 - bits);
}

// Bounded match search for the fast mode: hash chains over 4-byte strings walked to a fixed depth, and the newest
// source of the same 3 and of the same 2 bytes for the short matches. Positions are inserted one by one (insert)
// and searched only where the parse decides. Every position with 4 bytes enters the chains, cell 0's too: a walk
// may key on the 4 bytes at an offset into the match it looks for, and the source is then that many bytes before
// the chain's entry; whether the source may start a match is checked on the source.
class ChainFinder {
 public:
  static constexpr int32_t kHashBits = 14;
  static constexpr int32_t kDepth = 24;

  bool allocate() {
    head4 = new (std::nothrow) int32_t[1 << kHashBits];
    head3 = new (std::nothrow) int32_t[1 << kHashBits];
    head2 = new (std::nothrow) int32_t[65536];
    chain = new (std::nothrow) int32_t[kSlots];
    if (head4 == nullptr || head3 == nullptr || head2 == nullptr || chain == nullptr) return false;
    for (int32_t i = 0; i < (1 << kHashBits); ++i) head4[i] = head3[i] = kNone;
    for (int32_t i = 0; i < 65536; ++i) head2[i] = kNone;
    return true;
  }
  ~ChainFinder() {
    delete[] head4;
    delete[] head3;
    delete[] head2;
    delete[] chain;
  }

  // Makes pos a source for later positions (where it may start a match); `left` bytes remain from pos on.
  void insert(LzInput data, int32_t pos, int32_t left) {
    if (left < kLzMinMatch) return;
    const uint8_t* cur = data + pos;
    bool source = canStartMatch(pos);
    if (left >= 4) {
      // One load for all three keys; the same values as pairKey, tripleHash and quadHash.
      uint32_t word;
      memcpy(&word, cur, sizeof word);
      if (source) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        head2[word & 0xFFFF] = pos;
        head3[((word & 0xFFFFFF) * 2654435761u) >> (32 - kHashBits)] = pos;
#else
        head2[pairKey(cur)] = pos;
        head3[tripleHash(cur, kHashBits)] = pos;
#endif
      }
      uint32_t key = quadHash(cur, kHashBits);
      chain[pos & kSlotMask] = head4[key];
      head4[key] = pos;
      return;
    }
    if (!source) return;
    head2[pairKey(cur)] = pos;
    if (left >= 3) head3[tripleHash(cur, kHashBits)] = pos;
  }

  // The longest match at pos among the sources inserted so far that is longer than `shorter` (0 when there is none;
  // with `shorter` 0 or 1, any match of 2 bytes or more), at most `limit` (2 to 17). `depth`: how many chain entries
  // may be tried. `hint` (0 for none): a distance tried first, the chain then only for a longer match; the distance
  // of the last match, which carries on a repeat longer than one match can copy.
  //
  // A match longer than `best` holds data[pos + best - 3, pos + best + 1), so from a best of 4 on the walk keys on
  // those 4 bytes: it meets only sources that agree where the ones already tried (the same first bytes, most of
  // them) stopped agreeing, and the chain it walks is the short one of a rarer string.
  int32_t search(LzInput data, int32_t pos, int32_t limit, bool wide, int32_t* distance, int32_t depth = kDepth,
                 int32_t hint = 0, int32_t shorter = 0) const {
    const uint8_t* cur = data + pos;
    int32_t best = shorter > 1 ? shorter : 1;  // the length to beat
    int32_t found = 0;
    if (hint > 0 && hint <= pos && canStartMatch(pos - hint)) {
      int32_t len = extend(cur - hint, cur, 0, limit, wide);
      if (len > best) {
        best = found = len;
        *distance = hint;
        if (len == limit) return len;
      }
    }
    if (limit >= 4 && best < limit) {
      int32_t offset = best > 3 ? best - 3 : 0;
      int32_t entry = head4[quadHash(cur + offset, kHashBits)];
      for (; depth > 0 && entry != kNone && pos + offset - entry <= kMaxDistance; --depth) {
        int32_t source = entry - offset;
        entry = chain[entry & kSlotMask];
        if (source < 0) break;
        const uint8_t* cand = data + source;
        if (cand[best] == cur[best] && canStartMatch(source)) {
          int32_t len = extend(cand, cur, 0, limit, wide);
          if (len > best) {
            best = found = len;
            *distance = pos - source;
            if (len == limit) return len;
          }
        }
      }
    }
    if (found == 0 && best < 3 && limit >= 3) {
      int32_t near = head3[tripleHash(cur, kHashBits)];
      if (near != kNone && pos - near <= kMaxDistance && extend(data + near, cur, 0, 3, false) == 3) {
        found = 3;
        *distance = pos - near;
      }
    }
    if (found == 0 && best < kLzMinMatch) {
      int32_t near = head2[pairKey(cur)];
      if (near != kNone && pos - near <= kMaxDistance) {
        found = kLzMinMatch;
        *distance = pos - near;
      }
    }
    return found;
  }

 private:
  int32_t* head4 = nullptr;
  int32_t* head3 = nullptr;
  int32_t* head2 = nullptr;
  int32_t* chain = nullptr;
};

// Token codes kept per end position: 1..8 a literal run of that many bytes, 16 + L a match of L bytes; the top bit
// marks the tokens of the chosen parse.
constexpr uint8_t kMatchCode = 16;
constexpr uint8_t kChosen = 0x80;

inline int32_t tokenLength(uint8_t code) {
  code &= static_cast<uint8_t>(~kChosen);
  return code >= kMatchCode ? code - kMatchCode : code;
}

// Shortest path over exact bit costs: cost[j] is the fewest bits that encode data[0, j). An end j is reached by a
// literal run of 1..8 bytes or by a match of any length from 2 to the longest match at its start (a prefix of a
// match is a match from the same source, and a match costs the same whatever its length and distance). Costs live
// in a ring, as no token spans more than 17 bytes; the parse is kept as the token ending at each position.
//
// cost[] never decreases (drop the last byte of an optimal parse of j + 1 bytes and the parse gets no dearer), so a
// match from i cannot improve an end that an earlier match already reaches: each end is offered one match, by the
// earliest start that reaches it.
//
// The parse covers data[from, to) of the n input bytes, with no token crossing `to`, so its work area (code[] and
// distanceAt[], indexed from `from`) is bounded by the block, not the input. The finder still sees every position
// once, in order, with the limits of the whole input; a match it finds is only cut at the block's end (a prefix of
// a match is a match from the same source). n may also be the end of the input received so far, when that lies far
// enough past `to` (kLookahead) for the limits to be those of the whole input.
template <class Finder>
void parse(LzInput data, int32_t from, int32_t to, int32_t n, Finder& finder, uint8_t* code, uint16_t* distanceAt) {
  constexpr int32_t kRing = 32;
  constexpr int64_t kNoKey = INT64_MAX;
  uint64_t cost[kRing];       // final up to i, then the best match offered to each end ahead
  for (int32_t k = 0; k < kRing; ++k) cost[k] = kUnreached;
  int32_t reached = from;     // the furthest end any match has been offered to
  // The best run ending at i starts at the i - k (k = 1..8) with the least cost[i - k] - 8 (i - k). That minimum over
  // a sliding window of 8 comes from blocks of 8 starts: a suffix of the last whole block and a prefix of the block
  // being filled. Keys pack the value with the start's low 6 bits, which name the start within reach.
  int64_t suffix[kLzMaxRun + 1];  // suffix[t]: least key of the last whole block from its t-th start on
  int64_t filling[kLzMaxRun];     // keys of the block being filled
  int64_t prefix = kNoKey;        // least key of the block being filled
  int32_t blockStart = from;
  for (int32_t t = 0; t <= kLzMaxRun; ++t) suffix[t] = kNoKey;
  for (int32_t i = from; i <= to; ++i) {
    uint64_t best;
    if (i == from) {
      best = 0;
    } else {
      int32_t at = i - 1 - blockStart;
      int64_t key = (static_cast<int64_t>(cost[(i - 1) & (kRing - 1)]) - 8 * static_cast<int64_t>(i - 1)) * 64 +
                    ((i - 1) & 63);
      filling[at] = key;
      if (key < prefix) prefix = key;
      int64_t least = suffix[at + 1] < prefix ? suffix[at + 1] : prefix;
      if (at == kLzMaxRun - 1) {
        for (int32_t t = kLzMaxRun - 1; t >= 0; --t) suffix[t] = filling[t] < suffix[t + 1] ? filling[t] : suffix[t + 1];
        suffix[kLzMaxRun] = kNoKey;
        prefix = kNoKey;
        blockStart += kLzMaxRun;
      }
      int32_t run = (i - static_cast<int32_t>(least & 63)) & 63;
      uint64_t literal = static_cast<uint64_t>((least >> 6) + 8 * static_cast<int64_t>(i) + kLzRunBits);
      best = cost[i & (kRing - 1)];
      if (literal < best) {
        best = literal;
        code[i - from] = static_cast<uint8_t>(run);
      }
    }
    cost[i & (kRing - 1)] = best;
    cost[(i + kLzMaxMatch) & (kRing - 1)] = kUnreached;
    int32_t left = n - i;
    // The block's end is the next block's start: the finder meets that position there.
    if (i == to || left < kLzMinMatch) continue;
    int32_t distance = 0;
    int32_t longest = finder.find(data, i, left < kLzMaxMatch ? left : kLzMaxMatch, left >= kLzMaxMatch + 8, &distance);
    if (longest > to - i) longest = to - i;
    uint64_t c = best + kLzMatchBits;
    for (int32_t end = reached + 1 > i + kLzMinMatch ? reached + 1 : i + kLzMinMatch; end <= i + longest; ++end) {
      cost[end & (kRing - 1)] = c;
      code[end - from] = static_cast<uint8_t>(kMatchCode + end - i);
      distanceAt[end - from] = static_cast<uint16_t>(distance);
    }
    if (i + longest > reached) reached = i + longest;
  }
  for (int32_t j = to; j > from; j -= tokenLength(code[j - from])) code[j - from] |= kChosen;
}

// The tokens of the parse of data[from, to); window positions are those of the whole input.
void emit(LzInput data, int32_t from, int32_t to, const uint8_t* code, const uint16_t* distanceAt,
          LzBitSink& sink) {
  int32_t start = from;
  for (int32_t end = from + 1; end <= to; ++end) {
    uint8_t c = code[end - from];
    if ((c & kChosen) == 0) continue;
    c &= static_cast<uint8_t>(~kChosen);
    if (c >= kMatchCode) {
      int32_t len = c - kMatchCode;
      uint32_t windowPos = static_cast<uint32_t>(start + 1 - distanceAt[end - from]) & kMask;
      sink.putBits(windowPos << 4 | static_cast<uint32_t>(len - kLzMinMatch), kLzMatchBits);
    } else {
      const uint8_t* p = data + start;
      sink.putBits(8u | static_cast<uint32_t>(c - 1), kLzRunBits);
      int32_t k = 0;
      for (; k + 3 <= c; k += 3) sink.putBits(static_cast<uint32_t>(p[k]) << 16 | p[k + 1] << 8 | p[k + 2], 24);
      for (; k < c; ++k) sink.putBits(p[k], 8);
    }
    start = end;
  }
}


// The longest input kept by the format's 32-bit lengths with room for a record around it.
constexpr int64_t kMaxInput = 0x7FFFFFC0;
// How far past the position it works at the parse may read: a 17-byte match compared 8 bytes at a time, and the
// position after it (the fast mode's lazy step), with room to spare.
constexpr int32_t kLookahead = 64;
// How far behind the parse later tokens may still read: a match reaches back a window, a literal run 8 bytes.
constexpr int32_t kHistory = kLzWindowSize + 64;
// The fast mode's stretch of a streamed input encoded at a time.
constexpr int32_t kFastStep = 1 << 18;

// Tokens straight to the sink, with pending literals cut into runs of at most 8. A run of 8 goes out as soon as it
// is complete (a flush would write the same runs in the same order), so at most 7 literals wait for their token.
class TokenWriter {
 public:
  explicit TokenWriter(LzBitSink& sink) : sink(sink) {}

  void literal(LzInput data, int32_t pos) {
    ++pending;
    if (++unsent == kLzMaxRun) {
      run(data + (pos + 1 - kLzMaxRun), kLzMaxRun);
      unsent = 0;
    }
  }
  // The literals since the last match: what the parse weighs its choices by.
  int32_t pendingLiterals() const { return pending; }
  void match(LzInput data, int32_t pos, int32_t len, int32_t distance) {
    flush(data, pos);
    uint32_t windowPos = static_cast<uint32_t>(pos + 1 - distance) & kMask;
    sink.putBits(windowPos << 4 | static_cast<uint32_t>(len - kLzMinMatch), kLzMatchBits);
  }
  void end(LzInput data, int32_t pos) {
    flush(data, pos);
    sink.putBits(0, kLzEndBits);
  }

 private:
  void run(const uint8_t* p, int32_t n) {
    sink.putBits(8u | static_cast<uint32_t>(n - 1), kLzRunBits);
    int32_t k = 0;
    for (; k + 3 <= n; k += 3) sink.putBits(static_cast<uint32_t>(p[k]) << 16 | p[k + 1] << 8 | p[k + 2], 24);
    for (; k < n; ++k) sink.putBits(p[k], 8);
  }
  void flush(LzInput data, int32_t pos) {
    if (unsent > 0) run(data + (pos - unsent), unsent);
    unsent = 0;
    pending = 0;
  }

  LzBitSink& sink;
  int32_t pending = 0;
  int32_t unsent = 0;
};

}  // namespace

// The parse of either mode, resumable: each run() encodes as far as the input received allows.
class LzStreamEncoder::Parse {
 public:
  Parse(LzMode mode, LzBitSink& sink, int32_t block) : mode(mode), block(block), sink(sink), out(sink) {}
  ~Parse() {
    free(code);
    free(distanceAt);
  }

  bool allocate() { return mode == LzMode::Fast ? chains.allocate() : tree.allocate(); }

  // Encodes what the input up to position `known` settles (all of it, and the end token, when `final`). *keep: the
  // first input position a later run may still read.
  bool run(LzInput data, int32_t known, bool final, int64_t* keep) {
    bool ok = mode == LzMode::Fast ? runFast(data, known, final) : runOptimal(data, known, final);
    *keep = static_cast<int64_t>(mode == LzMode::Fast ? i : from) - kHistory;
    return ok;
  }

 private:
  bool runOptimal(LzInput data, int32_t n, bool final) {
    while (from < n) {
      int32_t to = n - from > block ? from + block : n;
      if (!final && static_cast<int64_t>(to) + kLookahead > n) break;
      if (code == nullptr) {
        // The first block is the largest.
        size_t cells = static_cast<size_t>(to - from) + 1;
        code = static_cast<uint8_t*>(malloc(cells));
        distanceAt = static_cast<uint16_t*>(malloc(sizeof(uint16_t) * cells));
        if (code == nullptr || distanceAt == nullptr) return false;
      }
      // emit() goes by the marks of the chosen tokens: none may be left from the block before.
      memset(code, 0, static_cast<size_t>(to - from) + 1);
      parse(data, from, to, n, tree, code, distanceAt);
      emit(data, from, to, code, distanceAt, sink);
      from = to;
    }
    if (final) sink.putBits(0, kLzEndBits);
    return true;
  }

  // Greedy parse with one step of lazy evaluation, weighed in bits: a match shorter than 8 is put off when the next
  // position holds a longer one, and a 2-byte match (17 bits) is taken only where its two literals would open a new
  // run (20 bits) and a match starts right after them (else they would lead the run of the literals that follow,
  // 16 bits). A match of the longest length is carried on: the search right after it tries its distance first.
  bool runFast(LzInput data, int32_t n, bool final) {
    constexpr int32_t kLazyBelow = 8;
    constexpr int32_t kSparseAfter = 64;
    auto limitAt = [n](int32_t pos) { return n - pos < kLzMaxMatch ? n - pos : kLzMaxMatch; };
    auto wideAt = [n](int32_t pos) { return n - pos >= kLzMaxMatch + 8; };
    const int32_t until = final ? n : n - kLookahead;
    while (i < until) {
      if (!known) {
        // Deep in a stretch without matches (packed or random data), search one position in four.
        bool skip = out.pendingLiterals() >= kSparseAfter && (i & 3) != 0;
        len = n - i >= kLzMinMatch && !skip ? chains.search(data, i, limitAt(i), wideAt(i), &distance,
                                                            ChainFinder::kDepth, carried) : 0;
      }
      known = false;
      carried = 0;
      chains.insert(data, i, n - i);
      int32_t after = 0;  // the search right after a 2-byte match, made before taking it
      int32_t afterDistance = 0;
      if (len == kLzMinMatch) {
        int32_t inRun = out.pendingLiterals() % kLzMaxRun;
        if (inRun != 0 && inRun != kLzMaxRun - 1) {
          len = 0;
        } else if (n - i - kLzMinMatch >= kLzMinMatch) {
          after = chains.search(data, i + kLzMinMatch, limitAt(i + kLzMinMatch), wideAt(i + kLzMinMatch),
                                &afterDistance);
          if (after < kLzMinMatch) len = 0;
        }
      }
      if (len < kLzMinMatch) {
        out.literal(data, i);
        ++i;
        continue;
      }
      if (len < kLazyBelow && i + 1 < n - 1) {
        int32_t nextDistance = 0;
        int32_t next =
            chains.search(data, i + 1, limitAt(i + 1), wideAt(i + 1), &nextDistance, ChainFinder::kDepth, 0, len);
        if (next > len) {
          out.literal(data, i);
          ++i;
          len = next;
          distance = nextDistance;
          known = true;
          continue;
        }
      }
      out.match(data, i, len, distance);
      if (len == kLzMaxMatch) carried = distance;
      for (int32_t k = 1; k < len; ++k) chains.insert(data, i + k, n - i - k);
      i += len;
      if (after != 0) {
        len = after;
        distance = afterDistance;
        known = true;
      }
    }
    if (final) out.end(data, n);
    return true;
  }

  LzMode mode;
  int32_t block;
  LzBitSink& sink;

  // The optimal mode: its finder, the block's work area and the next block's start.
  TreeFinder tree;
  uint8_t* code = nullptr;
  uint16_t* distanceAt = nullptr;
  int32_t from = 0;

  // The fast mode: its finder, the token writer and where the parse stands.
  ChainFinder chains;
  TokenWriter out;
  int32_t i = 0;
  int32_t len = 0;
  int32_t distance = 0;
  bool known = false;   // len and distance already hold the search at i
  int32_t carried = 0;  // the distance of a match of the longest length that ended at i, else 0
};

LzStreamEncoder::LzStreamEncoder(LzMode mode, LzBitSink& sink, int32_t optimalBlock) {
  work = new (std::nothrow) Parse(mode, sink, optimalBlock);
  if (work == nullptr || optimalBlock <= 0 || !work->allocate()) failed = true;
  int64_t step = mode == LzMode::Fast ? kFastStep : optimalBlock;
  int64_t wanted = kHistory + step + kLookahead;
  capacity = static_cast<int32_t>(wanted < kMaxInput ? wanted : kMaxInput);
}

LzStreamEncoder::~LzStreamEncoder() {
  delete work;
  free(buffer);
}

bool LzStreamEncoder::feed(const uint8_t* bytes, size_t count) {
  if (failed || finished) return false;
  if (count == 0) return true;
  if (bytes == nullptr || count > static_cast<size_t>(kMaxInput - filled)) {
    failed = true;
    return false;
  }
  while (count > 0) {
    int32_t held = static_cast<int32_t>(filled - origin);
    if (held == size) {
      if (size < capacity) {
        // Grows as the input does, so a short input never costs a whole block.
        int32_t grown = size < capacity / 2 ? (size < (1 << 16) ? 1 << 16 : size * 2) : capacity;
        if (grown > capacity) grown = capacity;
        uint8_t* bigger = static_cast<uint8_t*>(realloc(buffer, static_cast<size_t>(grown)));
        if (bigger == nullptr) {
          failed = true;
          return false;
        }
        buffer = bigger;
        size = grown;
      } else if (!advance(false)) {
        return false;
      }
      continue;
    }
    size_t room = static_cast<size_t>(size - held);
    size_t piece = count < room ? count : room;
    memcpy(buffer + held, bytes, piece);
    filled += static_cast<int64_t>(piece);
    bytes += piece;
    count -= piece;
  }
  return true;
}

bool LzStreamEncoder::finish() {
  if (finished) return false;
  finished = true;
  return !failed && advance(true);
}

bool LzStreamEncoder::advance(bool final) {
  int64_t keep = 0;
  LzInput data{buffer, static_cast<int32_t>(origin)};
  if (!work->run(data, static_cast<int32_t>(filled), final, &keep)) {
    failed = true;
    return false;
  }
  if (final || keep <= origin) {
    // A full buffer always holds a stretch the parse can settle; one that made no room would never end.
    if (!final && filled - origin == size) failed = true;
    return !failed;
  }
  memmove(buffer, buffer + (keep - origin), static_cast<size_t>(filled - keep));
  origin = keep;
  return true;
}

bool LzStreamEncoder::encode(const uint8_t* data, size_t length, LzMode mode, int32_t optimalBlock,
                             LzBitSink& sink) {
  if (static_cast<uint64_t>(length) > static_cast<uint64_t>(kMaxInput) || (data == nullptr && length != 0) ||
      optimalBlock <= 0) {
    return false;
  }
  Parse parse(mode, sink, optimalBlock);
  int64_t keep = 0;
  return parse.allocate() && parse.run(LzInput{data, 0}, static_cast<int32_t>(length), true, &keep);
}
