#include "streams/pipe_block.h"

#include <gtest/gtest.h>

#include <new>

#include "streams/memory_pipe.h"

namespace {

// A chain far longer than any thread's stack could unwind recursively is released block by block.
TEST(PipeBlock, DestroyingTheHeadReleasesALongChain) {
  MemoryPipe owner;
  PipeBlock* head = new PipeBlock(&owner);
  PipeBlock* last = head;
  for (int i = 0; i < 300000; ++i) {
    PipeBlock* block = new PipeBlock(&owner);
    block->owned = new uint8_t[1]();
    block->bytes = block->owned;
    block->size = 1;
    last->next.store(block);
    last = block;
  }
  delete head;
  SUCCEED();
}

TEST(MemoryPipe, DestroyingAPipeWithUnreadBlocksReleasesThem) {
  auto* pipe = new MemoryPipe;
  uint8_t byte = 1;
  for (int i = 0; i < 300000; ++i) pipe->append(&byte, 1);
  uint8_t buffer[3];
  ASSERT_EQ(pipe->read(buffer, 3), 3);
  EXPECT_EQ(pipe->retainedBlocks(), 300000 - 2);
  delete pipe;
}

}  // namespace
