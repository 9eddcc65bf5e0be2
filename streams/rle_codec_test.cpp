/*
 * Checks RleCodec in both directions, against exact packed bytes and by round trips. The table of
 * examples is packed once and unpacked with three call sizes, so the same data passes through
 * whole-word copies, single bytes and calls that end inside a word. Separate tests cover empty,
 * negative, oversized and cut-short input, and a seeded random test covers mixtures the table does
 * not list. PackedChunk supplies the reading side, while encode() here needs no source.
 */
#include "streams/rle_codec.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "streams/chunk_stream.h"
#include "streams/segmented_buffer.h"
#include "streams/test_bytes.h"
#include "streams/test_record.h"

namespace {

using test_bytes::Bytes;
using test_bytes::concat;
using test_bytes::le32;

Bytes repeat(const Bytes& unit, size_t times) {
  Bytes out;
  for (size_t i = 0; i < times; ++i) out.insert(out.end(), unit.begin(), unit.end());
  return out;
}

const Bytes kWord = {0xDE, 0xAD, 0xBE, 0xEF};

// Word i of a sequence of pairwise different words.
Bytes distinctWord(size_t i, uint8_t first) {
  // The last byte is i itself, so words differ for every i below 256 whatever first is. For i = 16
  // and first = 1 the word is 0x11 0x01 0x77 0x10.
  uint8_t b = static_cast<uint8_t>(first + i);
  return {b, static_cast<uint8_t>(b ^ 0x10), 0x77, static_cast<uint8_t>(i)};
}

Bytes distinctWords(size_t count, uint8_t first) {
  Bytes out;
  for (size_t i = 0; i < count; ++i) {
    Bytes word = distinctWord(i, first);
    out.insert(out.end(), word.begin(), word.end());
  }
  return out;
}

// A null source is enough because packing works only on the arguments; only read() touches the
// source.
Bytes encode(const Bytes& input) {
  RleCodec codec(nullptr);
  return test_bytes::packedBy(codec, input);
}

// A packed body framed as a chunk (a record source whose length word tells the body's size) and the codec reading
// from the chunk's sub-stream.
class PackedChunk {
 public:
  explicit PackedChunk(const Bytes& packed)
      : source(packed), chunk(source.record), codec(std::make_unique<RleCodec>(chunk)) {}

  // Reads everything in calls of `step` bytes until a call delivers nothing.
  Bytes readAll(int32_t step) {
    Bytes out;
    Bytes piece(static_cast<size_t>(step));
    int32_t got;
    while ((got = codec->read(piece.data(), step)) > 0) out.insert(out.end(), piece.begin(), piece.begin() + got);
    return out;
  }

  // The order of these members matters: chunk is taken from source and codec is built on chunk,
  // and destruction runs the other way, so the codec goes before the source it reads from.
  test_streams::RecordSource source;
  ChunkStream* const chunk;
  std::unique_ptr<RleCodec> codec;
};

// One example used both ways: input must pack to exactly packed, and packed must unpack to input.
// The name becomes the test's suffix.
struct RleCase {
  const char* name;
  Bytes input;
  Bytes packed;
};

class RleExampleTest : public ::testing::TestWithParam<RleCase> {};

// Compares the bytes themselves, so a different grouping fails here even if it would unpack
// correctly.
TEST_P(RleExampleTest, PacksExactly) { EXPECT_EQ(encode(GetParam().input), GetParam().packed); }

TEST_P(RleExampleTest, UnpacksInOneRead) {
  const RleCase& c = GetParam();
  PackedChunk chunk(c.packed);
  // Asks for 16 bytes more than the input holds, so padding delivered by mistake would show up as
  // extra bytes.
  EXPECT_EQ(chunk.readAll(static_cast<int32_t>(c.input.size()) + 16), c.input);
}

TEST_P(RleExampleTest, UnpacksOneByteAtATime) {
  const RleCase& c = GetParam();
  PackedChunk chunk(c.packed);
  EXPECT_EQ(chunk.readAll(1), c.input);
}

// A call of 7 takes a whole word and then 3 single bytes, so the next call starts on a word's last
// byte and must finish it before whole words can be copied again.
TEST_P(RleExampleTest, UnpacksInOddPieces) {
  const RleCase& c = GetParam();
  PackedChunk chunk(c.packed);
  EXPECT_EQ(chunk.readAll(7), c.input);
}

// The length word counts input bytes without padding, as the 2, 3 and 9 byte cases show. The long
// cases sit at the run limit: 241 words (964 bytes, 0x03C4) fill one run with control 15 + 240 =
// 0xFF, a 242nd is left over as a single literal (0x00), and a 243rd makes the remainder a second
// run of two (0x10). Literal16 and Literal17 do the same for the literal limit.
INSTANTIATE_TEST_SUITE_P(
    Examples, RleExampleTest,
    ::testing::Values(
        RleCase{"ThreeBytes", {0x61, 0x62, 0x63}, {0x03, 0, 0, 0, 0x00, 0x61, 0x62, 0x63, 0x00}},
        RleCase{"TwoBytes", {0x61, 0x62}, {0x02, 0, 0, 0, 0x00, 0x61, 0x62, 0x00, 0x00}},
        RleCase{"WordThreeTimes", repeat({0x61, 0x62, 0x63, 0x64}, 3),
                {0x0C, 0, 0, 0, 0x11, 0x61, 0x62, 0x63, 0x64}},
        RleCase{"EightZeroBytes", Bytes(8, 0), {0x08, 0, 0, 0, 0x10, 0, 0, 0, 0}},
        RleCase{"RunThenPaddedLiteral",
                {0x01, 0x02, 0x03, 0x04, 0x01, 0x02, 0x03, 0x04, 0x05},
                {0x09, 0, 0, 0, 0x10, 0x01, 0x02, 0x03, 0x04, 0x00, 0x05, 0x00, 0x00, 0x00}},
        RleCase{"Run241", repeat(kWord, 241), concat({{0xC4, 0x03, 0, 0, 0xFF}, kWord})},
        RleCase{"Run242", repeat(kWord, 242), concat({{0xC8, 0x03, 0, 0, 0xFF}, kWord, {0x00}, kWord})},
        RleCase{"Run243", repeat(kWord, 243), concat({le32(972), {0xFF}, kWord, {0x10}, kWord})},
        RleCase{"Literal16", distinctWords(16, 1), concat({le32(64), {0x0F}, distinctWords(16, 1)})},
        RleCase{"Literal17", distinctWords(17, 1),
                concat({le32(68), {0x0F}, distinctWords(16, 1), {0x00}, distinctWord(16, 1)})},
        RleCase{"LiteralsBeforeARun", concat({distinctWords(2, 9), kWord, kWord}),
                concat({le32(16), {0x01}, distinctWords(2, 9), {0x10}, kWord})}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RleCodecTest, EmptyInputPacksToNothing) {
  RleCodec codec(nullptr);
  int32_t outLength = -1;
  // Both outputs start with values encode() must overwrite, so the checks below cannot pass by
  // leaving them alone.
  uint8_t* outData = reinterpret_cast<uint8_t*>(1);
  EXPECT_TRUE(codec.encode(0, nullptr, &outLength, &outData));
  EXPECT_EQ(outLength, 0);
  EXPECT_EQ(outData, nullptr);
}

TEST(RleCodecTest, EncodeRefusesANegativeLength) {
  RleCodec codec(nullptr);
  int32_t outLength = -1;
  uint8_t* outData = reinterpret_cast<uint8_t*>(1);
  // The outputs are cleared before the length is examined, so a refusal also leaves a null
  // pointer.
  EXPECT_FALSE(codec.encode(-4, nullptr, &outLength, &outData));
  EXPECT_EQ(outData, nullptr);
}

TEST(RleCodecTest, ReadingAnEmptySourceGivesZero) {
  PackedChunk chunk({});
  uint8_t out[4];
  EXPECT_EQ(chunk.codec->read(out, 4), 0);
  RleCodec sourceless(nullptr);
  EXPECT_EQ(sourceless.read(out, 4), 0);
}

TEST(RleCodecTest, ThreeBytesOneAtATimeNeverDeliverThePadding) {
  PackedChunk chunk({0x03, 0, 0, 0, 0x00, 0x61, 0x62, 0x63, 0x00});
  uint8_t byte = 0;
  for (uint8_t expected : {0x61, 0x62, 0x63}) {
    ASSERT_EQ(chunk.codec->read(&byte, 1), 1);
    EXPECT_EQ(byte, expected);
  }
  EXPECT_EQ(chunk.codec->read(&byte, 1), 0);
  // 4 length bytes, 1 control byte and a whole word have been consumed: the padding byte is read
  // from the source but not delivered.
  EXPECT_EQ(chunk.chunk->streamPosition(), 9);
}

TEST(RleCodecTest, ARequestBeyondTheLengthDeliversWhatIsLeft) {
  PackedChunk chunk(encode(repeat(kWord, 3)));
  uint8_t out[64];
  // The first call ends one byte into the second word. The next is cut to the 7 bytes left: 3
  // finish that word and 4 are the last one.
  EXPECT_EQ(chunk.codec->read(out, 5), 5);
  EXPECT_EQ(chunk.codec->read(out, 64), 7);
  EXPECT_EQ(chunk.codec->read(out, 64), 0);
}

TEST(RleCodecTest, ASourceRunningOutEndsTheCallAtTheWordCheck) {
  // Declares 12 bytes in three literal words but carries one and a half.
  PackedChunk chunk({0x0C, 0, 0, 0, 0x02, 'a', 'b', 'c', 'd', 'e', 'f'});
  uint8_t out[12];
  // The first word is complete; the second fails on its third byte, so the call returns 4 of the 5
  // bytes asked for.
  EXPECT_EQ(chunk.codec->read(out, 5), 4);
  EXPECT_EQ(Bytes(out, out + 4), Bytes({'a', 'b', 'c', 'd'}));
  EXPECT_EQ(chunk.chunk->error(), 1);
  // The next call resumes at the start of the word that was cut short, never past the word's end.
  EXPECT_EQ(chunk.codec->read(out, 12), 4);
  // Only three bytes are compared: the word's fourth byte is fetched after the error check, so it
  // still holds what the previous word left there.
  EXPECT_EQ(Bytes(out, out + 3), Bytes({'e', 'f', 0}));
  EXPECT_EQ(chunk.codec->read(out, 12), 0);
}

TEST(RleCodecTest, AGroupContinuesInTheNextCallMidWord) {
  // Packs into three literals, a run of five and one literal. Calls of 3 bytes never have room for
  // a whole word, so every byte takes the single-byte path and the group boundaries fall at
  // varying places in a call.
  Bytes input = concat({distinctWords(3, 40), repeat(kWord, 5), distinctWords(1, 90)});
  PackedChunk chunk(encode(input));
  Bytes out;
  uint8_t piece[3];
  int32_t got;
  while ((got = chunk.codec->read(piece, 3)) > 0) out.insert(out.end(), piece, piece + got);
  EXPECT_EQ(out, input);
}

TEST(RleCodecTest, SeededRandomRoundTrips) {
  // The seed differs on each run and is printed on failure, so a failing case can be repeated.
  uint32_t seed = std::random_device{}();
  std::mt19937 random(seed);
  for (int round = 0; round < 200; ++round) {
    size_t length = random() % 3000;
    Bytes input(length);
    // Few distinct words, so runs and literals of every size occur.
    uint32_t alphabet = 1 + random() % 4;
    for (size_t i = 0; i < length; i += 4) {
      uint32_t word = random() % alphabet;
      // With alphabet 1 all whole words are equal, and lengths up to 2999 bytes (750 words) then
      // exceed the 241-word run limit.
      for (size_t j = i; j < i + 4 && j < length; ++j) input[j] = static_cast<uint8_t>(word * 0x3B + (j - i));
    }
    Bytes packed = encode(input);
    if (length == 0) {
      EXPECT_TRUE(packed.empty());
      continue;
    }
    // The bound is the length word plus encode()'s worst case of padded words and control bytes.
    ASSERT_LE(packed.size(), 4 + (length + 3) / 4 * 4 + (length + 3) / 4 / 16 + 1) << "seed " << seed;
    PackedChunk chunk(packed);
    ASSERT_EQ(chunk.readAll(1 + static_cast<int32_t>(random() % 64)), input)
        << "seed " << seed << " round " << round;
  }
}

}  // namespace
