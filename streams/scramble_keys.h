// ScrambleKeys: the body scrambling's key bytes (the low 8 bits of the generator's states, PackedFile::scramble)
// made a block ahead of the reader by a job launched on a JobRunner, so that a reader whose runner runs jobs beside
// it only combines keys with its bytes. Owns its two key blocks; the runner is the caller's. Used by one thread; the
// launched job touches only the block being made and the state it is made from.
#pragma once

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

  // Combines the next `count` keys with from[] into to[] (the same place, or places that do not overlap): what
  // PackedFile::scramble does from the state this one has reached.
  void apply(const uint8_t* from, uint8_t* to, int32_t count);

 private:
  static void make(void* context, int32_t index, int32_t worker);

  JobRunner& runner;
  uint8_t* blocks[2] = {nullptr, nullptr};
  int32_t current = 0;     // the block apply() takes keys from
  int32_t used = kBlockBytes;  // keys of the current block already applied
  bool launched = false;   // the other block is being made
  uint32_t aheadState;     // the state after the last key made (the made block's end)
};
