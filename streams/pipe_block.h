// PipeBlock: one block of a MemoryPipe's chain. Owns its bytes (released as soon as the block is used up) and,
// through the chain, every block after it; its destructor releases those without deep recursion.
// Used by the pipe's producer and reader threads as MemoryPipe describes.
#pragma once

#include <atomic>
#include <cstdint>

class MemoryPipe;

class PipeBlock {
 public:
  explicit PipeBlock(MemoryPipe* owner);
  virtual ~PipeBlock();
  PipeBlock(const PipeBlock&) = delete;
  PipeBlock& operator=(const PipeBlock&) = delete;

  int32_t readOffset = 0;
  int32_t size = 0;
  uint8_t* data = nullptr;
  std::atomic<PipeBlock*> next{nullptr};
  MemoryPipe* owner;
  std::atomic<bool> filled{false};
  bool exhausted = false;
};
