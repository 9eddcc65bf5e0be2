#include "streams/lz_stream_encoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "streams/job_runner.h"
#include "tests/support/test_bytes.h"
#include "tests/support/test_lz_bits.h"

namespace {

using test_bytes::Bytes;
using test_lz::BitWriter;

// Mixed input: noise, repeats near and at the window's reach, zero runs, so that tokens of every kind cross the
// points where the streamed input is cut and the stretch the encoder holds is moved on.
Bytes mixedInput(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  Bytes data(size);
  for (size_t i = 0; i < size; ++i) {
    switch (random() % 4) {
      case 0: data[i] = static_cast<uint8_t>(random()); break;
      case 1: data[i] = i > 4096 ? data[i - 4096 + random() % 3] : 0; break;
      case 2: data[i] = 0; break;
      default: data[i] = i > 100 ? data[i - 1 - random() % 100] : static_cast<uint8_t>(i);
    }
  }
  return data;
}

// Feeds `data` in pieces of 1 to maxPiece bytes (seeded) and returns the bits.
BitWriter streamed(const Bytes& data, LzMode mode, int32_t block, size_t maxPiece, uint32_t seed) {
  std::mt19937 random(seed);
  BitWriter writer;
  LzStreamEncoder encoder(mode, writer, block);
  for (size_t at = 0; at < data.size();) {
    size_t piece = 1 + random() % maxPiece;
    if (piece > data.size() - at) piece = data.size() - at;
    EXPECT_TRUE(encoder.feed(data.data() + at, piece));
    at += piece;
  }
  EXPECT_EQ(encoder.inputBytes(), static_cast<int64_t>(data.size()));
  EXPECT_TRUE(encoder.finish());
  return writer;
}

struct StreamCase {
  const char* name;
  LzMode mode;
  int32_t block;  // the optimal mode's block
  size_t size;
  size_t maxPiece;  // the pieces fed: 1 to this many bytes
};

class LzStreamEncoderTest : public ::testing::TestWithParam<StreamCase> {};

// The bits do not depend on how the input arrives: the same as the whole input encoded at once.
TEST_P(LzStreamEncoderTest, GivesTheBitsOfTheWholeInput) {
  const StreamCase& c = GetParam();
  for (uint32_t seed : {1u, 2u}) {
    Bytes data = mixedInput(c.size, seed);
    BitWriter whole;
    ASSERT_TRUE(LzStreamEncoder::encode(data.data(), data.size(), c.mode, c.block, whole));
    BitWriter pieces = streamed(data, c.mode, c.block, c.maxPiece, seed);
    ASSERT_EQ(pieces.bits, whole.bits) << "seed " << seed;
    ASSERT_TRUE(pieces.bytes == whole.bytes) << "seed " << seed;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cuts, LzStreamEncoderTest,
    ::testing::Values(StreamCase{"Empty", LzMode::Optimal, kLzOptimalBlock, 0, 1},
                      StreamCase{"OneByte", LzMode::Fast, kLzOptimalBlock, 1, 1},
                      StreamCase{"ByteAtATimeOptimal", LzMode::Optimal, kLzOptimalBlock, 20000, 1},
                      StreamCase{"ByteAtATimeFast", LzMode::Fast, kLzOptimalBlock, 20000, 1},
                      // Small blocks: many blocks settle per piece, and the held stretch moves on often.
                      StreamCase{"SmallBlocks", LzMode::Optimal, 100, 60000, 7000},
                      StreamCase{"BlockOfOne", LzMode::Optimal, 1, 9000, 300},
                      StreamCase{"BlocksAroundTheWindow", LzMode::Optimal, 5000, 80000, 20000},
                      // Inputs of several default blocks and of several fast steps, fed in large pieces.
                      StreamCase{"SeveralBlocksOptimal", LzMode::Optimal, kLzOptimalBlock, (3u << 20) + 4099, 300000},
                      StreamCase{"SeveralStepsFast", LzMode::Fast, kLzOptimalBlock, (3u << 20) + 77, 1u << 20}),
    [](const ::testing::TestParamInfo<StreamCase>& info) { return std::string(info.param.name); });

// Runs a batch's jobs in a shuffled order, dealt out to three workers in turn: a worker meets blocks that do not
// follow the last one it parsed, and blocks meet workers that have parsed later input.
class ShuffledRunner : public JobRunner {
 public:
  int32_t workers() const override { return 3; }
  void run(int32_t count, Job job, void* context) override {
    std::vector<int32_t> order(static_cast<size_t>(count));
    for (int32_t k = 0; k < count; ++k) order[static_cast<size_t>(k)] = k;
    std::shuffle(order.begin(), order.end(), random);
    for (int32_t k = 0; k < count; ++k) job(context, order[static_cast<size_t>(k)], k % 3);
    ++batches;
  }
  std::mt19937 random{5};
  int32_t batches = 0;
};

// The fast mode's bits do not depend on which worker parses which block, or in what order: inputs of one batch,
// of several, and one whose last batch is a single short job.
TEST(LzStreamEncoderWorkersTest, GiveTheBitsOfOneWorker) {
  for (size_t size : {size_t{70001}, (size_t{1} << 20) + 5000, (size_t{3} << 20) + 17}) {
    Bytes data = mixedInput(size, 9);
    BitWriter alone;
    ASSERT_TRUE(LzStreamEncoder::encode(data.data(), data.size(), LzMode::Fast, kLzOptimalBlock, alone));
    ShuffledRunner runner;
    JobRunner::setDefault(&runner);
    BitWriter shuffled;
    bool ok = LzStreamEncoder::encode(data.data(), data.size(), LzMode::Fast, kLzOptimalBlock, shuffled);
    BitWriter pieces = streamed(data, LzMode::Fast, kLzOptimalBlock, 150000, 3);
    JobRunner::setDefault(nullptr);
    ASSERT_TRUE(ok);
    EXPECT_GT(runner.batches, 0) << size << " bytes";
    EXPECT_EQ(shuffled.bits, alone.bits) << size << " bytes";
    EXPECT_TRUE(shuffled.bytes == alone.bytes) << size << " bytes";
    EXPECT_TRUE(pieces.bytes == alone.bytes) << "streamed, " << size << " bytes";
  }
}

TEST(LzStreamEncoderLimitsTest, RefusesWorkAfterAFailureOrTheEnd) {
  BitWriter writer;
  LzStreamEncoder encoder(LzMode::Optimal, writer);
  const uint8_t byte = 7;
  EXPECT_FALSE(encoder.feed(nullptr, 1));
  EXPECT_FALSE(encoder.feed(&byte, 1));
  EXPECT_FALSE(encoder.finish());

  BitWriter ended;
  LzStreamEncoder done(LzMode::Fast, ended);
  EXPECT_TRUE(done.feed(&byte, 1));
  EXPECT_TRUE(done.finish());
  uint64_t bits = ended.bits;
  EXPECT_FALSE(done.feed(&byte, 1));
  EXPECT_FALSE(done.finish());
  EXPECT_EQ(ended.bits, bits);

  BitWriter none;
  LzStreamEncoder noBlock(LzMode::Optimal, none, 0);
  EXPECT_FALSE(noBlock.finish());
  EXPECT_EQ(none.bits, 0u);
}

}  // namespace
