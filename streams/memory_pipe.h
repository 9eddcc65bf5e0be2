// MemoryPipe carries bytes from a producer to one reader without a file: the producer appends copies of blocks (or
// lends bytes that outlive the reading) and marks the pipe complete; the reader takes bytes in order and polls every
// 64 ms when it has caught up.
// The pipe owns its chain of blocks. One producer thread and one reader thread may use it at once; the links and
// flags they share are published with release ordering and read with acquire ordering.
#pragma once

#include <atomic>
#include <cstdint>

class PipeBlock;

class MemoryPipe {
 public:
  MemoryPipe();
  virtual ~MemoryPipe();
  MemoryPipe(const MemoryPipe&) = delete;
  MemoryPipe& operator=(const MemoryPipe&) = delete;

  // Copies `length` bytes into a new block at the end of the chain. A length of 0 or less does nothing; an
  // allocation failure drops the bytes and marks the pipe complete, so the reader meets the end of data.
  void append(const void* bytes, int32_t length);

  // The same bytes as one append(), cut into blocks of at most `blockBytes` (kCopyBlockBytes when 0 or less), so
  // that the reader gives the copy back as it goes instead of holding all of it to the end. Stops at the first
  // block that cannot be allocated (the pipe is then complete and nothing after the gap is appended); returns
  // whether every byte went in.
  bool appendInBlocks(const void* bytes, int32_t length, int32_t blockBytes = 0);
  static constexpr int32_t kCopyBlockBytes = 64 * 1024;

  // The `length` bytes at `bytes` as one block, not copied: they must stay as they are until the pipe is destroyed.
  // For bytes the reader's whole use of the pipe lies within (a resource of the program, a caller's buffer), which
  // a copy would only duplicate. Nothing to allocate but the block's record; if even that fails, the bytes are
  // dropped and the pipe marked complete, as append() does. A length of 0 or less does nothing. Returns whether the
  // bytes went in (false after any dropped block).
  bool lend(const void* bytes, int32_t length);

  // Sets `complete`. Safe to call on a null pipe (does nothing).
  static void setComplete(MemoryPipe* pipe, bool flag);
  void setComplete(bool flag);

  // Releases a reader waiting for blocks; from then on every read returns 0 (the wait for the first block excepted).
  void cancel();

  // Delivers up to `count` bytes, waiting for the producer as needed. Returns fewer than asked, or 0, at the end
  // (a count of 0 or less delivers nothing).
  int32_t read(void* buffer, int32_t count);

  // As read(), but returns instead of waiting where read() would wait (blocks used up are released the same way).
  // On a complete pipe it delivers exactly what read() would, without read()'s 64 ms wait at the end of the data.
  int32_t readReady(void* buffer, int32_t count);
  // readReady() that hands each piece it takes from a block to `transfer` (to, from, count, context) instead of
  // copying it, so a reader can transform the bytes on their way into its buffer.
  using Transfer = void (*)(uint8_t* to, const uint8_t* from, int32_t count, void* context);
  int32_t readReady(void* buffer, int32_t count, Transfer transfer, void* context);

  // Blocks that still hold a copy of their bytes (a block gives it back once it is used up; lent bytes are not
  // held). For the reader's thread.
  int32_t retainedBlocks() const;

  bool isComplete() const { return complete.load(std::memory_order_acquire); }
  bool isCancelled() const { return cancelled.load(std::memory_order_acquire); }

  // The wait between polls, in milliseconds (64).
  static constexpr int kPollMilliseconds = 64;

 private:
  friend class PipeBlock;

  int32_t take(void* buffer, int32_t count, bool wait, Transfer transfer, void* context);
  // Puts a block whose bytes are set (or, for null, drops the data from here on) at the end of the chain.
  void link(PipeBlock* block);

  std::atomic<PipeBlock*> head{nullptr};
  PipeBlock* current = nullptr;
  PipeBlock* tail = nullptr;
  bool dropped = false;  // a block could not be allocated: the producer's later blocks are dropped too
  std::atomic<bool> cancelled{false};
  std::atomic<bool> complete{false};
};
