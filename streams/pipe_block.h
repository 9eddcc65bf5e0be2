// PipeBlock: one block of a MemoryPipe's chain. Owns its copy of the bytes, if it has one (released as soon as the
// block is used up; a lent block reads the producer's memory instead), and, through the chain, every block
// after it; its destructor releases those without deep recursion.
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
  const uint8_t* bytes = nullptr;  // what the reader takes: `owned`, or lent bytes
  uint8_t* owned = nullptr;        // the block's own copy (null once used up, and for lent bytes)
  std::atomic<PipeBlock*> next{nullptr};
  MemoryPipe* owner;
  std::atomic<bool> filled{false};
  bool exhausted = false;
};
