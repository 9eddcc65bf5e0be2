#include "streams/memory_pipe.h"

#include <cstring>
#include <new>

#ifdef _WIN32
#include <windows.h>
#else
#include <chrono>
#include <thread>
#endif

#include "streams/pipe_block.h"

namespace {

// On Windows the system's own sleep: the C++ runtime's one reaches the threads library, which needs a newer system
// than the programs run on.
void pollPause() {
#ifdef _WIN32
  Sleep(MemoryPipe::kPollMilliseconds);
#else
  std::this_thread::sleep_for(std::chrono::milliseconds(MemoryPipe::kPollMilliseconds));
#endif
}

}  // namespace

MemoryPipe::MemoryPipe() = default;

MemoryPipe::~MemoryPipe() { delete head.load(std::memory_order_acquire); }

void MemoryPipe::append(const void* bytes, int32_t length) {
  if (length <= 0) return;
  // After a block was dropped the data has a gap: later blocks would be read as if they followed the bytes before
  // it, so they are dropped too and the reader meets the end of the data at the gap.
  if (dropped) return;
  PipeBlock* block = new (std::nothrow) PipeBlock(this);
  // Not zeroed first: every byte is copied in below.
  uint8_t* data = block != nullptr ? new (std::nothrow) uint8_t[length] : nullptr;
  if (data == nullptr) {
    delete block;
    link(nullptr);
    return;
  }
  std::memcpy(data, bytes, static_cast<size_t>(length));
  block->owned = data;
  block->bytes = data;
  block->size = length;
  link(block);
}

bool MemoryPipe::lend(const void* bytes, int32_t length) {
  if (length <= 0 || dropped) return !dropped;
  PipeBlock* block = new (std::nothrow) PipeBlock(this);
  if (block != nullptr) {
    block->bytes = static_cast<const uint8_t*>(bytes);
    block->size = length;
  }
  link(block);
  return !dropped;
}

void MemoryPipe::link(PipeBlock* block) {
  if (block == nullptr) {
    dropped = true;
    complete.store(true, std::memory_order_release);
    return;
  }
  block->filled.store(true, std::memory_order_release);
  // The link is stored last and with release ordering: a reader that finds the block finds its bytes too.
  if (tail == nullptr) {
    head.store(block, std::memory_order_release);
  } else {
    PipeBlock* last = tail;
    for (PipeBlock* after = last->next.load(std::memory_order_acquire); after != nullptr;
         after = last->next.load(std::memory_order_acquire)) {
      last = after;
    }
    last->next.store(block, std::memory_order_release);
  }
  tail = block;
}

bool MemoryPipe::appendInBlocks(const void* bytes, int32_t length, int32_t blockBytes) {
  if (blockBytes <= 0) blockBytes = kCopyBlockBytes;
  const uint8_t* from = static_cast<const uint8_t*>(bytes);
  for (int32_t done = 0; done < length && !dropped;) {
    int32_t piece = length - done < blockBytes ? length - done : blockBytes;
    append(from + done, piece);
    done += piece;
  }
  return !dropped;
}

void MemoryPipe::setComplete(MemoryPipe* pipe, bool flag) {
  if (pipe != nullptr) pipe->setComplete(flag);
}

void MemoryPipe::setComplete(bool flag) { complete.store(flag, std::memory_order_release); }

void MemoryPipe::cancel() { cancelled.store(true, std::memory_order_release); }

int32_t MemoryPipe::retainedBlocks() const {
  int32_t count = 0;
  for (const PipeBlock* block = head.load(std::memory_order_acquire); block != nullptr;
       block = block->next.load(std::memory_order_acquire)) {
    if (block->owned != nullptr) ++count;
  }
  return count;
}

int32_t MemoryPipe::read(void* buffer, int32_t count) { return take(buffer, count, true, nullptr, nullptr); }

int32_t MemoryPipe::readReady(void* buffer, int32_t count) { return take(buffer, count, false, nullptr, nullptr); }

int32_t MemoryPipe::readReady(void* buffer, int32_t count, Transfer transfer, void* context) {
  return take(buffer, count, false, transfer, context);
}

int32_t MemoryPipe::take(void* buffer, int32_t count, bool wait, Transfer transfer, void* context) {
  if (count <= 0) return 0;
  uint8_t* out = static_cast<uint8_t*>(buffer);
  int32_t delivered = 0;
  // Each pass serves one block; a request that runs past its end goes on with the next block.
  for (;;) {
    if (isCancelled()) return delivered;

    PipeBlock* block = current != nullptr ? current : head.load(std::memory_order_acquire);
    if (block == nullptr) {
      if (!wait) return delivered;
      bool seen;
      do {
        seen = isComplete() || head.load(std::memory_order_acquire) != nullptr;
        pollPause();
      } while (!seen);
      block = head.load(std::memory_order_acquire);
      if (block == nullptr) return delivered;
    }

    while (block->exhausted) {
      current = block;
      PipeBlock* following = block->next.load(std::memory_order_acquire);
      while (following == nullptr) {
        if (isCancelled()) return delivered;
        if (!wait) return delivered;
        pollPause();
        following = block->next.load(std::memory_order_acquire);
        // A producer appends before it sets `complete`, so the link is looked at once more after the flag:
        // otherwise a block appended between the two looks would be lost.
        if (following == nullptr && isComplete()) {
          following = block->next.load(std::memory_order_acquire);
          if (following == nullptr) return delivered;
        }
      }
      block = following;
    }

    while (!block->filled.load(std::memory_order_acquire)) {
      if (isCancelled() || !wait) return delivered;
      pollPause();
    }

    int32_t wanted = count - delivered;
    int32_t available = block->size - block->readOffset;
    int32_t taken = wanted < available ? wanted : available;
    if (taken > 0) {
      if (transfer != nullptr) {
        transfer(out + delivered, block->bytes + block->readOffset, taken, context);
      } else {
        std::memcpy(out + delivered, block->bytes + block->readOffset, static_cast<size_t>(taken));
      }
      block->readOffset += taken;
      delivered += taken;
    }
    if (delivered == count) return delivered;

    block->exhausted = true;
    delete[] block->owned;
    block->owned = nullptr;
    block->bytes = nullptr;
  }
}
