#include "streams/scramble_cycle.h"

#include <cstring>
#include <new>

#include "streams/packed_file.h"

ScrambleCycle::ScrambleCycle(uint32_t seed, int64_t budget) {
  // The states are s(0) = seed, s(n + 1) = next(s(n)); the key of body offset o is the low 8 bits of s(o + 1).
  // Brent's method: `kept` is the state at step keptAt, moved on to the current one whenever the steps since it
  // reach a power of two; the first current state equal to it closes a period of at - keptAt steps.
  uint32_t kept = seed;
  int64_t keptAt = 0;
  int64_t power = 1;
  uint32_t state = PackedFile::nextScrambleState(seed);
  int64_t at = 1;
  constexpr int64_t kLongestPeriod = int64_t{1} << 30;
  while (state != kept) {
    if (at >= budget || at - keptAt >= kLongestPeriod) return;
    if (at - keptAt == power) {
      kept = state;
      keptAt = at;
      power *= 2;
    }
    state = PackedFile::nextScrambleState(state);
    ++at;
  }
  // s(at) = s(keptAt), so every state from step keptAt on repeats after `period` steps, and with it the key of
  // every offset from keptAt on (its state is a later one).
  const int32_t period = static_cast<int32_t>(at - keptAt);
  keys = new (std::nothrow) uint8_t[static_cast<size_t>(period)]();
  if (keys == nullptr) return;
  // The keys are what scrambling makes of zeros, from the state before the first of them.
  PackedFile::scramble(keys, period, kept);
  startOffset = keptAt;
  periodLength = period;
}

ScrambleCycle::~ScrambleCycle() { delete[] keys; }

void ScrambleCycle::apply(const uint8_t* from, uint8_t* to, int32_t count, int64_t offset) const {
  int32_t phase = static_cast<int32_t>((offset - startOffset) % periodLength);
  while (count > 0) {
    const int32_t n = periodLength - phase < count ? periodLength - phase : count;
    const uint8_t* key = keys + phase;
    int32_t i = 0;
    // Eight bytes at a time (from and to may be the same place: each word is read before it is written).
    for (; i + 8 <= n; i += 8) {
      uint64_t bytes;
      uint64_t mask;
      std::memcpy(&bytes, from + i, sizeof bytes);
      std::memcpy(&mask, key + i, sizeof mask);
      bytes ^= mask;
      std::memcpy(to + i, &bytes, sizeof bytes);
    }
    for (; i < n; ++i) to[i] = static_cast<uint8_t>(from[i] ^ key[i]);
    from += n;
    to += n;
    count -= n;
    phase = 0;
  }
}
