// ScrambleCycle: the body scrambling's keys from where they repeat. The generator (PackedFile::nextScrambleState)
// maps 31-bit states to 31-bit states and is not one-to-one (the fold by 2^31 - 1 joins two or three wrapped
// values), so the states after any seed run into a cycle, and short ones: from the default seed, after a run-in of
// 35,095 states, the states repeat every 9,615; across 200,000 random seeds every cycle met was under 15,000
// states and every run-in under 320,000 (the search below needed at most 533,902 steps for 40,000 of them). Once
// the cycle is known, each key past its start is the key one period before: a reader combines its bytes with one
// period of keys instead of stepping the one serial chain a byte, and gets the same bytes. The cycle is found by
// Brent's method (a state kept at each power of two steps, compared with the states after it), exactly: two equal
// states have equal successors. Owns one period of keys. Immutable once made.
#pragma once

#include <cstdint>

class ScrambleCycle {
 public:
  // Looks for the cycle of the states after `seed` (the state before a body's first byte), stepping the generator
  // at most `budget` times. isFound() is false when it takes longer, or without memory for a period of keys.
  ScrambleCycle(uint32_t seed, int64_t budget);
  ~ScrambleCycle();
  ScrambleCycle(const ScrambleCycle&) = delete;
  ScrambleCycle& operator=(const ScrambleCycle&) = delete;

  bool isFound() const { return keys != nullptr; }
  // Body offsets from start() on have keys that repeat every period() bytes: the key of a byte at offset o >=
  // start() is the key of the byte at o + period().
  int64_t start() const { return startOffset; }
  int32_t period() const { return periodLength; }

  // Combines `count` bytes from[] with the keys of body offsets offset, offset + 1, ... (offset >= start()) into
  // to[] (the same place, or places that do not overlap), as PackedFile::scramble does from the state there.
  void apply(const uint8_t* from, uint8_t* to, int32_t count, int64_t offset) const;

 private:
  uint8_t* keys = nullptr;  // the keys of offsets start() to start() + period() - 1
  int64_t startOffset = 0;
  int32_t periodLength = 0;
};
