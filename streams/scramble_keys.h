// ScrambleKeys: the body scrambling's key bytes (the low 8 bits of the generator's states, PackedFile::scramble)
// made a block ahead of the reader by a job launched on a JobRunner, so that a reader whose runner runs jobs beside
// it only combines keys with its bytes while the next keys are made. A reader that keeps finding the next block
// unfinished gains nothing (it reads faster than keys are made): the keys then stop, and the reader steps the
// generator itself from where they ended. Owns its two key blocks; the runner is the caller's. Used by one thread;
// the launched job touches only the block being made, the state it is made from and its flag.
#pragma once

#include <atomic>
#include <cstdint>

class JobRunner;

class ScrambleKeys {
 public:
  static constexpr int32_t kBlockBytes = 1 << 18;

  // Keys for the bytes after generator state `state` (a body's seed). isValid() is false without memory.
  ScrambleKeys(JobRunner& runner, uint32_t state);
  // Waits for the block being made.
  ~ScrambleKeys();
  ScrambleKeys(const ScrambleKeys&) = delete;
  ScrambleKeys& operator=(const ScrambleKeys&) = delete;

  bool isValid() const { return blocks[0] != nullptr; }

  // Combines up to `count` of the next keys with from[] into to[] (the same place, or places that do not overlap),
  // as PackedFile::scramble does from the state these keys have reached, and returns how many. Fewer than `count`
  // only once the keys have stopped: the state after the last one is then stateAfter(), and apply() gives no more.
  int32_t apply(const uint8_t* from, uint8_t* to, int32_t count);
  uint32_t stateAfter() const { return aheadState; }

 private:
  static void make(void* context, int32_t index, int32_t worker);
  // The block being made is ready (waiting for it if need be) and becomes the current one; the next is launched
  // unless the keys stop.
  void takeNext();

  // The reader found the next block unfinished this many times in a row: the keys stop.
  static constexpr int32_t kSlowTurns = 4;
  // The zeros the keys are made from, a piece at a time.
  static constexpr int32_t kZeroBytes = 1 << 14;
  static_assert(kBlockBytes % kZeroBytes == 0, "a key block is made of whole pieces");

  JobRunner& runner;
  uint8_t* blocks[2] = {nullptr, nullptr};
  uint8_t* zeros = nullptr;
  int32_t current = 0;          // the block apply() takes keys from
  int32_t used = kBlockBytes;   // keys of the current block already applied
  bool launched = false;        // the other block is being made
  bool stopping = false;        // no block after the current one
  int32_t slowTurns = 0;
  std::atomic<bool> made{false};  // the launched block is finished
  uint32_t aheadState;          // the state after the last key made
};
