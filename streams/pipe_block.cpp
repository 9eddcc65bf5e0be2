#include "streams/pipe_block.h"

PipeBlock::PipeBlock(MemoryPipe* owner) : owner(owner) {}

PipeBlock::~PipeBlock() {
  delete[] owned;
  // Each successor is unlinked before it is destroyed, so a long chain goes without recursion.
  PipeBlock* following = next.exchange(nullptr, std::memory_order_acquire);
  while (following != nullptr) {
    PipeBlock* after = following->next.exchange(nullptr, std::memory_order_acquire);
    delete following;
    following = after;
  }
}
