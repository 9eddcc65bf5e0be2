#include "streams/lz_stream_encoder.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "streams/job_runner.h"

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

  // One block for the three tables: large enough that the allocator maps it apart from the heap, where a finder
  // made in the middle of an encoding would otherwise keep the memory of what was freed below it.
  bool allocate() {
    head3 = static_cast<int32_t*>(malloc(sizeof(int32_t) * ((1 << kHashBits) + 65536 + 2 * kSlots)));
    if (head3 == nullptr) return false;
    head2 = head3 + (1 << kHashBits);
    son = head2 + 65536;
    reset();
    return true;
  }
  ~TreeFinder() { free(head3); }

  // Forgets every source.
  void reset() {
    for (int32_t i = 0; i < (1 << kHashBits); ++i) head3[i] = kNone;
    for (int32_t i = 0; i < 65536; ++i) head2[i] = kNone;
  }
  // A parse block starts at the next position (nothing to do: every search depends on the sources alone).
  void beginBlock() {}
  // Makes pos a source as find() does, for a worker that takes up the parse at a later position.
  void enter(LzInput data, int32_t pos, int32_t limit, bool wide) {
    int32_t distance = 0;
    find(data, pos, limit, wide, 0, &distance);
  }

  // The longest match (0 when there is none of 2 bytes) for data[pos..] among the sources in reach, capped at
  // `limit` (2 to 17); afterwards pos is itself a source for later positions, where it may start one. `wide`: 8
  // bytes may be read at every offset below limit. The result depends only on the sources within reach, not on
  // older ones: every tree, cut to its nodes newer than any age, is the tree those nodes alone would build.
  // The length the parse needs beaten is not used: the walk that inserts pos finds the longest match anyway.
  int32_t find(LzInput data, int32_t pos, int32_t limit, bool wide, int32_t /*beat*/, int32_t* distance) {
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
// source of the same 3 and of the same 2 bytes for the short matches. Every position with 4 bytes enters the
// chains, cell 0's too: a walk may key on the 4 bytes at an offset into the match it looks for, and the source is
// then that many bytes before the chain's entry; whether the source may start a match is checked on the source.
// A search sees only the entries within reach and the distance of the match found one position before in the same
// parse block, and the length to beat that the parse of the block asks for, so a finder that took up a block with
// only the window before it inserted finds the same.
class ChainFinder {
 public:
  static constexpr int32_t kHashBits = 14;
  static constexpr int32_t kDepth = 24;

  // One block for the four tables, as TreeFinder's.
  bool allocate() {
    head4 = new (std::nothrow) int32_t[2 * (1 << kHashBits) + 65536 + kSlots];
    if (head4 == nullptr) return false;
    head3 = head4 + (1 << kHashBits);
    head2 = head3 + (1 << kHashBits);
    chain = head2 + 65536;
    reset();
    return true;
  }
  void reset() {
    for (int32_t i = 0; i < (1 << kHashBits); ++i) head4[i] = head3[i] = kNone;
    for (int32_t i = 0; i < 65536; ++i) head2[i] = kNone;
    lastDistance = 0;
  }
  void beginBlock() { lastDistance = 0; }
  void enter(LzInput data, int32_t pos, int32_t limit, bool) { insert(data, pos, limit); }

  // The longest match at pos longer than `beat` (as TreeFinder::find, but searched to a fixed depth, and 0 when
  // none longer than beat is found); afterwards pos is a source. The distance of the match one position before is
  // tried first: a repeat longer than one match can copy carries on there without a walk.
  int32_t find(LzInput data, int32_t pos, int32_t limit, bool wide, int32_t beat, int32_t* distance) {
    int32_t len = search(data, pos, limit, wide, beat, distance, lastDistance);
    lastDistance = len >= kLzMinMatch ? *distance : 0;
    insert(data, pos, limit);
    return len;
  }
  ~ChainFinder() { delete[] head4; }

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

 private:
  // The longest match at pos among the sources inserted so far (0 when there is none of 2 bytes), at most `limit`
  // (2 to 17), trying at most kDepth chain entries. Only a match longer than `beat` is looked for (0 when there is
  // none); a high one makes the walk cheap and keys it on a rarer string. `hint` (0 for none): a distance tried
  // first, the chain then only for a longer match.
  //
  // A match longer than `best` holds data[pos + best - 3, pos + best + 1), so from a best of 4 on the walk keys on
  // those 4 bytes: it meets only sources that agree where the ones already tried (the same first bytes, most of
  // them) stopped agreeing, and the chain it walks is the short one of a rarer string.
  int32_t search(LzInput data, int32_t pos, int32_t limit, bool wide, int32_t beat, int32_t* distance,
                 int32_t hint) const {
    const uint8_t* cur = data + pos;
    int32_t depth = kDepth;
    int32_t best = beat > 1 ? beat : 1;  // the length to beat
    if (best >= limit) return 0;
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
    if (best < 3 && limit >= 3) {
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

  int32_t* head4 = nullptr;
  int32_t* head3 = nullptr;
  int32_t* head2 = nullptr;
  int32_t* chain = nullptr;
  int32_t lastDistance = 0;  // of the match found at the position before, in this block (0 for none)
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
// earliest start that reaches it, and the finder is asked only for a match from i that reaches further.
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
  finder.beginBlock();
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
    int32_t longest =
        finder.find(data, i, left < kLzMaxMatch ? left : kLzMaxMatch, left >= kLzMaxMatch + 8, reached - i, &distance);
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
// How far past the position it works at the parse may read: a 17-byte match compared 8 bytes at a time, with room
// to spare.
constexpr int32_t kLookahead = 64;
// How far behind the parse later tokens may still read: a match reaches back a window, a literal run 8 bytes.
constexpr int32_t kHistory = kLzWindowSize + 64;
// The fast mode's parse block.
constexpr int32_t kFastBlock = 1 << 15;
// The least input one job parses: whole blocks, enough of them that setting up a finder for the job (inserting the
// window before it) costs little beside the job.
constexpr int32_t kJobBytes = 1 << 15;

}  // namespace

// The parse of either mode, resumable: each run() encodes as far as the input received allows.
//
// The input is cut into blocks of `block` bytes counted from its start (the last one shorter), each parsed with no
// token crossing its end by the match finder of the mode, which sees every position once, in order. What a finder
// finds at a position depends only on the sources within a window before it, so a block parsed by a finder that
// has just parsed the block before, and one parsed by a fresh finder given only the window before the block, come
// out the same. That lets a batch of jobs (runs of whole blocks) be parsed by the default JobRunner's workers, each
// with a finder of its own, and the tokens go to the sink job by job in input order: the bits do not depend on the
// workers, their number or the order the jobs ran in. (The fast mode's; the optimal mode keeps to one worker.)
class LzStreamEncoder::Parse {
 public:
  Parse(LzMode mode, LzBitSink& sink, int32_t optimalBlock) : mode(mode), sink(sink), runner(JobRunner::standard()) {
    // A block below 1 is refused by the callers; 1 keeps the sums here sound until then.
    block = mode == LzMode::Fast ? kFastBlock : optimalBlock > 0 ? optimalBlock : 1;
    int32_t blocks = block < kJobBytes ? (kJobBytes + block - 1) / block : 1;
    jobBlocks = blocks;
    // The optimal mode parses on one worker: a worker of its holds a megabyte block and 3 MiB of work area, and
    // the tool's memory follows its largest member; its bits would be the same on any number.
    int32_t workers = mode == LzMode::Fast ? runner.workers() : 1;
    if (workers < 1) workers = 1;
    workerCount = workers;
    // Fast jobs are short: four a worker even out their different speeds.
    batchJobs = mode == LzMode::Fast ? 4 * workers : workers;
  }
  ~Parse() {
    for (int32_t k = 0; jobs != nullptr && k < batchJobs; ++k) {
      free(jobs[k].code);
      free(jobs[k].distanceAt);
    }
    for (int32_t w = 0; crew != nullptr && w < workerCount; ++w) {
      delete crew[w].tree;
      delete crew[w].chains;
    }
    delete[] jobs;
    delete[] crew;
  }

  // The batch's bookkeeping and the first worker's finder (the others' are made when a batch needs them).
  bool allocate() {
    jobs = new (std::nothrow) Job[batchJobs];
    crew = new (std::nothrow) Worker[workerCount];
    return jobs != nullptr && crew != nullptr && makeFinder(crew[0]);
  }

  // The most input bytes a batch parses: what the streamed input's stretch must hold beyond history and lookahead.
  int64_t batchBytes() const { return static_cast<int64_t>(batchJobs) * jobBlocks * block; }

  // Encodes what the input up to position `known` settles (all of it, and the end token, when `final`). *keep: the
  // first input position a later run may still read.
  bool run(LzInput data, int32_t known, bool final, int64_t* keep) {
    bool ok = true;
    while (ok && from < known) {
      int32_t count = planBatch(known, final);
      if (count == 0) break;
      ok = parseBatch(data, known, count);
      for (int32_t k = 0; ok && k < count; ++k) {
        emit(data, jobs[k].from, jobs[k].to, jobs[k].code, jobs[k].distanceAt, sink);
      }
      from = jobs[count - 1].to;
    }
    if (ok && final) sink.putBits(0, kLzEndBits);
    *keep = static_cast<int64_t>(from) - kHistory;
    return ok;
  }

 private:
  struct Job {
    int32_t from = 0;
    int32_t to = 0;
    uint8_t* code = nullptr;  // cells [0, to - from], indexed by position - from
    uint16_t* distanceAt = nullptr;
    int32_t cells = 0;        // what code and distanceAt hold
    bool ok = false;
  };
  struct Worker {
    TreeFinder* tree = nullptr;
    ChainFinder* chains = nullptr;
    int32_t next = -1;  // the position its finder has seen every position before (-1: none yet)
  };

  bool makeFinder(Worker& worker) {
    if (!(mode == LzMode::Fast ? make(worker.chains) : make(worker.tree))) return false;
    if (worker.next < 0) worker.next = 0;
    return true;
  }
  template <class Finder>
  static bool make(Finder*& finder) {
    if (finder != nullptr) return true;
    finder = new (std::nothrow) Finder;
    if (finder != nullptr && !finder->allocate()) {
      delete finder;
      finder = nullptr;
    }
    return finder != nullptr;
  }

  // The jobs of the next batch from `from` on: runs of whole blocks, each of which is settled by the input known
  // (a block's end and the lookahead past it received, or the input's end).
  int32_t planBatch(int32_t n, bool final) {
    int32_t count = 0;
    int32_t at = from;
    while (count < batchJobs && at < n) {
      int32_t end = at;
      for (int32_t b = 0; b < jobBlocks && end < n; ++b) {
        int32_t to = n - end > block ? end + block : n;
        if (!final && static_cast<int64_t>(to) + kLookahead > n) break;
        end = to;
      }
      if (end == at) break;
      jobs[count].from = at;
      jobs[count].to = end;
      ++count;
      at = end;
    }
    return count;
  }

  struct BatchContext {
    Parse* parse;
    LzInput data;
    int32_t n;
  };

  bool parseBatch(LzInput data, int32_t n, int32_t count) {
    for (int32_t k = 0; k < count; ++k) {
      Job& job = jobs[k];
      int32_t cells = job.to - job.from + 1;
      if (cells > job.cells) {
        free(job.code);
        free(job.distanceAt);
        job.code = static_cast<uint8_t*>(malloc(static_cast<size_t>(cells)));
        job.distanceAt = static_cast<uint16_t*>(malloc(sizeof(uint16_t) * static_cast<size_t>(cells)));
        job.cells = job.code != nullptr && job.distanceAt != nullptr ? cells : 0;
        if (job.cells == 0) return false;
      }
      job.ok = false;
    }
    int32_t workers = count < workerCount ? count : workerCount;
    for (int32_t w = 0; w < workers; ++w) {
      if (!makeFinder(crew[w])) return false;
    }
    BatchContext context{this, data, n};
    if (workers == 1) {
      for (int32_t k = 0; k < count; ++k) runJob(&context, k, 0);
    } else {
      runner.run(count, &Parse::runJob, &context);
    }
    for (int32_t k = 0; k < count; ++k) {
      if (!jobs[k].ok) return false;
    }
    return true;
  }

  static void runJob(void* context, int32_t index, int32_t worker) {
    BatchContext& batch = *static_cast<BatchContext*>(context);
    Parse& self = *batch.parse;
    if (worker < 0 || worker >= self.workerCount) return;  // left not ok: the batch fails
    Worker& crewMember = self.crew[worker];
    Job& job = self.jobs[index];
    if (crewMember.tree != nullptr) {
      self.parseJob(batch.data, batch.n, job, crewMember, *crewMember.tree);
    } else if (crewMember.chains != nullptr) {
      self.parseJob(batch.data, batch.n, job, crewMember, *crewMember.chains);
    }
  }

  template <class Finder>
  void parseJob(LzInput data, int32_t n, Job& job, Worker& worker, Finder& finder) {
    if (worker.next != job.from) {
      // Taken up elsewhere: the sources of the window before the job, as the parse would have entered them.
      finder.reset();
      int32_t start = job.from > kMaxDistance ? job.from - kMaxDistance : 0;
      for (int32_t pos = start; pos < job.from; ++pos) {
        int32_t left = n - pos;
        if (left < kLzMinMatch) continue;
        finder.enter(data, pos, left < kLzMaxMatch ? left : kLzMaxMatch, left >= kLzMaxMatch + 8);
      }
    }
    // emit() goes by the marks of the chosen tokens: none may be left from an earlier job. The cell of a block's
    // end is the next block's first, which that block's parse neither reads nor writes.
    memset(job.code, 0, static_cast<size_t>(job.to - job.from) + 1);
    for (int32_t at = job.from; at < job.to;) {
      int32_t to = job.to - at > block ? at + block : job.to;
      parse(data, at, to, n, finder, job.code + (at - job.from), job.distanceAt + (at - job.from));
      at = to;
    }
    worker.next = job.to;
    job.ok = true;
  }

  LzMode mode;
  int32_t block = 0;
  int32_t jobBlocks = 1;
  int32_t workerCount = 1;
  int32_t batchJobs = 1;
  LzBitSink& sink;
  JobRunner& runner;
  Job* jobs = nullptr;     // batchJobs of them
  Worker* crew = nullptr;  // workerCount of them
  int32_t from = 0;  // the next block's start
};

LzStreamEncoder::LzStreamEncoder(LzMode mode, LzBitSink& sink, int32_t optimalBlock) {
  work = new (std::nothrow) Parse(mode, sink, optimalBlock);
  if (work == nullptr || optimalBlock <= 0 || !work->allocate()) failed = true;
  int64_t wanted = kHistory + (work != nullptr ? work->batchBytes() : 0) + kLookahead;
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
