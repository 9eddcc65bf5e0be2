// ScrambleKeys: the body scrambling's key bytes (the low 8 bits of the generator's states, PackedFile::scramble)
// made a block ahead of the reader by a job launched on a JobRunner, so that a reader whose runner runs jobs beside
// it only combines keys with its bytes while the next keys are made, and does its other work (decoding, copying)
// beside the generator's one serial chain. A reader faster than the keys waits for each block. The keys stop after
// the number asked for (the body's declared size): a reader that has more bytes steps the generator itself from
// where they ended. Owns its two key blocks; the runner is the caller's. Used by one thread; the launched job
// touches only the block being made, its count, the state it is made from and the count still to make (the runner's
// wait() orders them with the reader).
#pragma once

#include <cstdint>

class JobRunner;

class ScrambleKeys {
 public:
  static constexpr int32_t kBlockBytes = 1 << 20;
  static constexpr int32_t kFirstBlockBytes = 1 << 17;

  // Keys for the `count` bytes after generator state `state` (a body's seed). isValid() is false without memory.
  ScrambleKeys(JobRunner& runner, uint32_t state, int64_t count);
  // Waits for the block being made.
  ~ScrambleKeys();
  ScrambleKeys(const ScrambleKeys&) = delete;
  ScrambleKeys& operator=(const ScrambleKeys&) = delete;

  bool isValid() const { return blocks[0] != nullptr; }

  // Combines up to `count` of the next keys with from[] into to[] (the same place, or places that do not overlap),
  // as PackedFile::scramble does from the state these keys have reached, and returns how many. Fewer than `count`
  // only once the keys asked for are used up: the state after the last one is then stateAfter(), and apply()
  // gives no more.
  int32_t apply(const uint8_t* from, uint8_t* to, int32_t count);
  uint32_t stateAfter() const { return aheadState; }

 private:
  static void make(void* context, int32_t index, int32_t worker);
  // The block being made is ready (waiting for it if need be) and becomes the current one; the next is launched
  // while keys are left to make.
  void takeNext();

  // The zeros the keys are made from, a piece at a time.
  static constexpr int32_t kZeroBytes = 1 << 14;
  static_assert(kBlockBytes % kZeroBytes == 0, "a key block is made of whole pieces");

  JobRunner& runner;
  uint8_t* blocks[2] = {nullptr, nullptr};
  int32_t filled[2] = {0, 0};  // the keys each block holds (a whole block but for the last)
  uint8_t* zeros = nullptr;
  int32_t current = 0;     // the block apply() takes keys from
  int32_t used = 0;        // keys of the current block already applied
  bool launched = false;   // the other block is being made
  int64_t left;            // keys still to make after the blocks made or being made
  bool firstMade = false;  // the first (short) block has been made
  uint32_t aheadState;     // the state after the last key made
};
