#include "streams/memory_pipe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <random>
#include <thread>
#include <vector>

#include "tests/support/wait_until.h"

namespace {

std::vector<uint8_t> sequence(int32_t length, uint8_t first) {
  std::vector<uint8_t> bytes(static_cast<size_t>(length));
  for (int32_t i = 0; i < length; ++i) bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(first + i);
  return bytes;
}

// A pipe holding blocks of 4 bytes (0..3) and 8 bytes (100..107), complete.
class FilledPipe : public ::testing::Test {
 protected:
  void SetUp() override { fill(pipe); }

  // Blocks of 4 and 8 bytes, complete.
  static void fill(MemoryPipe& into) {
    std::vector<uint8_t> first = sequence(4, 0);
    std::vector<uint8_t> second = sequence(8, 100);
    into.append(first.data(), 4);
    into.append(second.data(), 8);
    into.setComplete(true);
  }

  MemoryPipe pipe;
};

TEST_F(FilledPipe, ReadSpanningBlocksReleasesTheUsedUpBlock) {
  uint8_t buffer[10] = {};
  ASSERT_EQ(pipe.read(buffer, 10), 10);
  const uint8_t expected[10] = {0, 1, 2, 3, 100, 101, 102, 103, 104, 105};
  EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 10), std::vector<uint8_t>(expected, expected + 10));
  EXPECT_EQ(pipe.retainedBlocks(), 1);

  uint8_t rest[10] = {};
  ASSERT_EQ(pipe.read(rest, 10), 2);
  EXPECT_EQ(rest[0], 106);
  EXPECT_EQ(rest[1], 107);
  EXPECT_EQ(pipe.retainedBlocks(), 0);
  EXPECT_EQ(pipe.read(rest, 10), 0);
}

TEST_F(FilledPipe, ReadOfExactlyABlockKeepsItUntilTheNextRead) {
  uint8_t buffer[4] = {};
  ASSERT_EQ(pipe.read(buffer, 4), 4);
  EXPECT_EQ(buffer[3], 3);
  EXPECT_EQ(pipe.retainedBlocks(), 2);

  uint8_t next = 0;
  ASSERT_EQ(pipe.read(&next, 1), 1);
  EXPECT_EQ(next, 100);
  EXPECT_EQ(pipe.retainedBlocks(), 1);
}

TEST_F(FilledPipe, ByteByByteDeliversEverythingInOrder) {
  std::vector<uint8_t> got;
  uint8_t byte = 0;
  while (pipe.read(&byte, 1) == 1) got.push_back(byte);
  std::vector<uint8_t> expected = sequence(4, 0);
  std::vector<uint8_t> second = sequence(8, 100);
  expected.insert(expected.end(), second.begin(), second.end());
  EXPECT_EQ(got, expected);
}

TEST_F(FilledPipe, CancelledPipeCopiesNothing) {
  pipe.cancel();
  EXPECT_TRUE(pipe.isCancelled());
  uint8_t buffer[12] = {0xEE};
  EXPECT_EQ(pipe.read(buffer, 12), 0);
  EXPECT_EQ(buffer[0], 0xEE);
  EXPECT_EQ(pipe.retainedBlocks(), 2);
}

TEST_F(FilledPipe, NonPositiveCountDeliversNothing) {
  uint8_t buffer[4] = {0xEE, 0xEE, 0xEE, 0xEE};
  EXPECT_EQ(pipe.read(buffer, 0), 0);
  EXPECT_EQ(pipe.read(buffer, -5), 0);
  EXPECT_EQ(buffer[0], 0xEE);
  ASSERT_EQ(pipe.read(buffer, 4), 4);
  EXPECT_EQ(buffer[0], 0);
}

// readReady on a complete pipe: the same bytes and the same block releases as read, request by request.
TEST_F(FilledPipe, ReadReadyDeliversWhatReadWouldAndReleasesTheSameBlocks) {
  MemoryPipe twin;
  fill(twin);
  for (int32_t count : {3, 1, 0, 5, 10, 4}) {
    SCOPED_TRACE(count);
    uint8_t ready[10] = {}, waited[10] = {};
    ASSERT_EQ(pipe.readReady(ready, count), twin.read(waited, count));
    EXPECT_EQ(std::vector<uint8_t>(ready, ready + 10), std::vector<uint8_t>(waited, waited + 10));
    EXPECT_EQ(pipe.retainedBlocks(), twin.retainedBlocks());
  }
  EXPECT_EQ(pipe.retainedBlocks(), 0);
}

// readReady with a transfer: each block's piece goes through it in order, into the place a plain copy would fill,
// and the counts and block releases are those of the plain readReady.
TEST_F(FilledPipe, ReadReadyWithATransferHandsOverEachBlocksPiece) {
  MemoryPipe twin;
  fill(twin);
  struct Seen {
    std::vector<int32_t> pieces;
  } seen;
  auto invert = [](uint8_t* to, const uint8_t* from, int32_t count, void* context) {
    static_cast<Seen*>(context)->pieces.push_back(count);
    for (int32_t i = 0; i < count; ++i) to[i] = static_cast<uint8_t>(~from[i]);
  };
  const std::vector<std::vector<int32_t>> expectedPieces = {{3}, {1, 5}, {3}, {}};
  const int32_t counts[] = {3, 6, 10, 4};
  for (size_t call = 0; call < 4; ++call) {
    SCOPED_TRACE(call);
    seen.pieces.clear();
    uint8_t transformed[10] = {}, plain[10] = {};
    int32_t got = pipe.readReady(transformed, counts[call], invert, &seen);
    ASSERT_EQ(got, twin.readReady(plain, counts[call]));
    for (int32_t i = 0; i < got; ++i) EXPECT_EQ(transformed[i], static_cast<uint8_t>(~plain[i])) << i;
    EXPECT_EQ(seen.pieces, expectedPieces[call]);
    EXPECT_EQ(pipe.retainedBlocks(), twin.retainedBlocks());
  }
}

TEST_F(FilledPipe, ReadReadyOfACancelledPipeCopiesNothing) {
  pipe.cancel();
  uint8_t buffer[4] = {0xEE};
  EXPECT_EQ(pipe.readReady(buffer, 4), 0);
  EXPECT_EQ(buffer[0], 0xEE);
}

// Where read would wait for the producer, readReady returns what it has; the bytes still come in order later.
TEST(MemoryPipe, ReadReadyReturnsInsteadOfWaitingForTheProducer) {
  MemoryPipe pipe;
  uint8_t buffer[8] = {};
  EXPECT_EQ(pipe.readReady(buffer, 8), 0);  // no block yet
  std::vector<uint8_t> first = sequence(3, 10);
  pipe.append(first.data(), 3);
  EXPECT_EQ(pipe.readReady(buffer, 8), 3);  // caught up with an incomplete pipe
  EXPECT_EQ(buffer[2], 12);
  EXPECT_EQ(pipe.readReady(buffer, 8), 0);
  std::vector<uint8_t> second = sequence(2, 50);
  pipe.append(second.data(), 2);
  pipe.setComplete(true);
  EXPECT_EQ(pipe.read(buffer, 8), 2);
  EXPECT_EQ(buffer[0], 50);
  EXPECT_EQ(pipe.retainedBlocks(), 0);
}

// Lent bytes are read where they lie, in their place among copied blocks, and the pipe holds no copy of them: a
// change the lender makes before the reader gets there is what the reader sees.
TEST(MemoryPipe, LentBytesAreReadInPlaceAmongCopiedBlocks) {
  MemoryPipe pipe;
  std::vector<uint8_t> copied = sequence(3, 0);
  std::vector<uint8_t> lent = sequence(5, 100);
  pipe.append(copied.data(), 3);
  pipe.lend(lent.data(), 5);
  pipe.lend(lent.data(), 0);
  pipe.append(copied.data(), 2);
  pipe.setComplete(true);
  EXPECT_EQ(pipe.retainedBlocks(), 2);
  lent[4] = 99;
  uint8_t buffer[16] = {};
  ASSERT_EQ(pipe.readReady(buffer, 16), 10);
  const uint8_t expected[10] = {0, 1, 2, 100, 101, 102, 103, 99, 0, 1};
  EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 10), std::vector<uint8_t>(expected, expected + 10));
  EXPECT_EQ(pipe.retainedBlocks(), 0);
}

TEST(MemoryPipe, CompletePipeWithoutBlocksReadsZero) {
  MemoryPipe pipe;
  pipe.setComplete(true);
  uint8_t buffer[4];
  EXPECT_EQ(pipe.read(buffer, 4), 0);
}

TEST(MemoryPipe, AppendOfZeroOrNegativeLengthChangesNothing) {
  for (int32_t length : {0, -1, -4096}) {
    SCOPED_TRACE(length);
    MemoryPipe pipe;
    uint8_t bytes[4] = {1, 2, 3, 4};
    pipe.append(bytes, length);
    EXPECT_EQ(pipe.retainedBlocks(), 0);
    EXPECT_FALSE(pipe.isComplete());
    pipe.setComplete(true);
    EXPECT_EQ(pipe.read(bytes, 4), 0);
  }
}

// A copy made in blocks holds the same bytes as one block and is given back while it is read.
TEST(MemoryPipe, AppendInBlocksDeliversTheSameBytesAndGivesThemBackAsTheyAreRead) {
  struct Case {
    int32_t length;
    int32_t blockBytes;
    int32_t blocks;
  };
  const Case cases[] = {{10, 4, 3}, {12, 4, 3}, {1, 4, 1}, {5, 0, 1}, {MemoryPipe::kCopyBlockBytes + 2, 0, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.length << " bytes in blocks of " << c.blockBytes);
    std::vector<uint8_t> data = sequence(c.length, 7);
    MemoryPipe pipe;
    ASSERT_TRUE(pipe.appendInBlocks(data.data(), c.length, c.blockBytes));
    pipe.setComplete(true);
    EXPECT_EQ(pipe.retainedBlocks(), c.blocks);

    std::vector<uint8_t> got(static_cast<size_t>(c.length) + 1);
    int32_t first = pipe.readReady(got.data(), c.length - 1);
    EXPECT_EQ(first, c.length - 1);
    // Every block before the last one is used up and released once the reader is past it.
    EXPECT_LE(pipe.retainedBlocks(), 1);
    EXPECT_EQ(pipe.readReady(got.data() + first, 2), 1);
    got.resize(static_cast<size_t>(c.length));
    EXPECT_TRUE(got == data);
    EXPECT_EQ(pipe.retainedBlocks(), 0);
  }
}

TEST(MemoryPipe, AppendInBlocksOfNothingAppendsNothing) {
  MemoryPipe pipe;
  uint8_t byte = 1;
  EXPECT_TRUE(pipe.appendInBlocks(&byte, 0));
  EXPECT_TRUE(pipe.appendInBlocks(&byte, -3));
  EXPECT_EQ(pipe.retainedBlocks(), 0);
}

// Only a 32-bit process is sure to be refused a block of nearly 2 GiB (a 64-bit one may be given it lazily).
TEST(MemoryPipe, BlocksAfterOneThatCannotBeAllocatedAreDroppedToo) {
  if (sizeof(void*) != 4) GTEST_SKIP() << "needs a 32-bit address space";
  std::vector<uint8_t> before = sequence(4, 0);
  std::vector<uint8_t> after = sequence(4, 50);
  MemoryPipe pipe;
  pipe.append(before.data(), 4);
  pipe.append(before.data(), 0x7FFFFFF0);  // refused: the bytes are never read
  EXPECT_TRUE(pipe.isComplete());
  pipe.append(after.data(), 4);
  pipe.lend(after.data(), 4);
  EXPECT_FALSE(pipe.appendInBlocks(after.data(), 4));
  uint8_t got[12] = {};
  EXPECT_EQ(pipe.readReady(got, 12), 4);
  EXPECT_EQ(pipe.retainedBlocks(), 0);
}

TEST(MemoryPipe, SetCompleteOnNullPipeDoesNothing) {
  MemoryPipe::setComplete(nullptr, true);
  MemoryPipe pipe;
  MemoryPipe::setComplete(&pipe, true);
  EXPECT_TRUE(pipe.isComplete());
  MemoryPipe::setComplete(&pipe, false);
  EXPECT_FALSE(pipe.isComplete());
}

// True once a reader has entered read() (`entered`) and has not come back from it (`done`) within two of the pipe's
// polls: it has met the end of what arrived and waits for more.
bool readerStaysWaiting(const std::atomic<bool>& entered, const std::atomic<bool>& done) {
  if (!testsupport::waitUntil([&entered] { return entered.load(); }, std::chrono::seconds(10))) return false;
  return !testsupport::waitUntil([&done] { return done.load(); },
                                 std::chrono::milliseconds(2 * MemoryPipe::kPollMilliseconds));
}

// A reader that has caught up with an open pipe waits; these cases release it in different ways.
class WaitingReader : public ::testing::Test {
 protected:
  void SetUp() override {
    uint8_t bytes[3] = {7, 8, 9};
    pipe.append(bytes, 3);
    uint8_t buffer[3];
    ASSERT_EQ(pipe.read(buffer, 3), 3);
  }

  // Starts a reader thread asking for `count` bytes: `entered` is set as it calls read, `done` once its result
  // is in `result`.
  void startReader(int32_t count) {
    reader = std::thread([this, count] {
      entered.store(true);
      result = pipe.read(received, count);
      done.store(true);
    });
  }

  void TearDown() override {
    if (reader.joinable()) {
      pipe.cancel();  // never leave a thread waiting on a failed case
      reader.join();
    }
  }

  MemoryPipe pipe;
  std::thread reader;
  std::atomic<bool> entered{false};
  std::atomic<bool> done{false};
  int32_t result = -1;
  uint8_t received[16] = {};
};

TEST_F(WaitingReader, CancelReleasesTheReader) {
  startReader(4);
  ASSERT_TRUE(readerStaysWaiting(entered, done));
  pipe.cancel();
  reader.join();
  EXPECT_EQ(result, 0);
  uint8_t buffer[1];
  EXPECT_EQ(pipe.read(buffer, 1), 0);
}

TEST_F(WaitingReader, ProducerAppendsWhileTheReaderWaits) {
  startReader(4);
  ASSERT_TRUE(readerStaysWaiting(entered, done));
  uint8_t more[4] = {10, 11, 12, 13};
  std::thread producer([this, &more] { pipe.append(more, 4); });
  producer.join();
  reader.join();
  ASSERT_EQ(result, 4);
  EXPECT_EQ(received[0], 10);
  EXPECT_EQ(received[3], 13);
}

TEST_F(WaitingReader, CompleteWithoutAppendEndsTheWait) {
  startReader(4);
  ASSERT_TRUE(readerStaysWaiting(entered, done));
  std::thread producer([this] { pipe.setComplete(true); });
  producer.join();
  reader.join();
  EXPECT_EQ(result, 0);
}

TEST_F(WaitingReader, BlockAppendedJustBeforeCompleteIsNotLost) {
  startReader(8);
  ASSERT_TRUE(readerStaysWaiting(entered, done));
  uint8_t more[5] = {20, 21, 22, 23, 24};
  std::thread producer([this, &more] {
    pipe.append(more, 5);
    pipe.setComplete(true);
  });
  producer.join();
  reader.join();
  ASSERT_EQ(result, 5);
  EXPECT_EQ(received[4], 24);
}

TEST(MemoryPipe, ReaderWaitingForTheFirstBlockGetsIt) {
  MemoryPipe pipe;
  std::atomic<bool> entered{false};
  std::atomic<bool> done{false};
  std::thread producer([&] {
    // Appends once the reader waits; had it come back without the block, `got` below shows it.
    readerStaysWaiting(entered, done);
    uint8_t bytes[2] = {5, 6};
    pipe.append(bytes, 2);
    pipe.setComplete(true);
  });
  uint8_t buffer[2] = {};
  entered.store(true);
  int32_t got = pipe.read(buffer, 2);
  done.store(true);
  producer.join();
  ASSERT_EQ(got, 2);
  EXPECT_EQ(buffer[1], 6);
}

// A producer thread streams blocks of random sizes while the reader takes random amounts: every byte arrives once,
// in order, whatever the interleaving.
TEST(MemoryPipe, StreamsAcrossThreadsInOrder) {
  const uint32_t seed = std::random_device{}();
  SCOPED_TRACE(::testing::Message() << "seed " << seed);
  std::mt19937 random(seed);
  std::vector<uint8_t> data(200000);
  for (uint8_t& byte : data) byte = static_cast<uint8_t>(random());
  std::vector<int32_t> blockSizes;
  for (size_t total = 0; total < data.size();) {
    int32_t size = static_cast<int32_t>(std::min<size_t>(1 + random() % 9000, data.size() - total));
    blockSizes.push_back(size);
    total += static_cast<size_t>(size);
  }

  MemoryPipe pipe;
  std::thread producer([&] {
    size_t offset = 0;
    for (size_t i = 0; i < blockSizes.size(); ++i) {
      pipe.append(data.data() + offset, blockSizes[i]);
      offset += static_cast<size_t>(blockSizes[i]);
      if (i % 8 == 7) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    pipe.setComplete(true);
  });

  std::vector<uint8_t> got;
  std::vector<uint8_t> buffer(20000);
  for (;;) {
    int32_t wanted = static_cast<int32_t>(1 + random() % buffer.size());
    int32_t n = pipe.read(buffer.data(), wanted);
    got.insert(got.end(), buffer.begin(), buffer.begin() + n);
    if (n == 0) break;
  }
  producer.join();
  EXPECT_EQ(got.size(), data.size());
  EXPECT_TRUE(got == data);
  EXPECT_EQ(pipe.retainedBlocks(), 0);
}

}  // namespace
