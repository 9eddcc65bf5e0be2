/*
 * Checks the run-length codec from both sides: hand-written packed bodies fix the exact bytes
 * `encode` makes, and reads of many sizes show that a call may stop anywhere in a word or group
 * and the next one carry on. Bodies are read back through a chunk's sub-stream, as the codec gets
 * its bytes from a ChunkStream. A plain byte-at-a-time decoder serves as reference for cut and
 * damaged bodies, where the delivered bytes, the source's position and its error word must agree
 * after every call.
 */
#include "streams/rle_codec.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "streams/chunk_stream.h"
#include "streams/segmented_buffer.h"
#include "tests/support/test_bytes.h"
#include "tests/support/test_record.h"

namespace {

using test_bytes::Bytes;
using test_bytes::concat;
using test_bytes::le32;

Bytes repeat(const Bytes& unit, size_t times) {
  Bytes out;
  for (size_t i = 0; i < times; ++i) out.insert(out.end(), unit.begin(), unit.end());
  return out;
}

// All four bytes differ, so a word delivered from the wrong byte index shows up.
const Bytes kWord = {0xDE, 0xAD, 0xBE, 0xEF};

// Word i of a sequence of pairwise different words.
Bytes distinctWord(size_t i, uint8_t first) {
  // Both `b` and the last byte wrap at 256, so words are pairwise different only for up to 256 of
  // them.
  uint8_t b = static_cast<uint8_t>(first + i);
  return {b, static_cast<uint8_t>(b ^ 0x10), 0x77, static_cast<uint8_t>(i)};
}

// No two neighbouring words are equal, so the encoder finds no run here and makes literal groups
// only.
Bytes distinctWords(size_t count, uint8_t first) {
  Bytes out;
  for (size_t i = 0; i < count; ++i) {
    Bytes word = distinctWord(i, first);
    out.insert(out.end(), word.begin(), word.end());
  }
  return out;
}

// A null source is enough, because `encode` works on its arguments alone and never reads the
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
    // Only the `got` bytes are kept, since the last piece is usually shorter than `step`. The call
    // that ends the loop looks for another length word, so the body must end after its last group.
    int32_t got;
    while ((got = codec->read(piece.data(), step)) > 0) out.insert(out.end(), piece.begin(), piece.begin() + got);
    return out;
  }

  // The order of these members matters: the chunk is taken from the source and the codec is built
  // on the chunk. Destruction runs the other way, so the codec goes before the stream it points
  // to.
  test_streams::RecordSource source;
  ChunkStream* const chunk;
  std::unique_ptr<RleCodec> codec;
};

struct RleCase {
  // Becomes the end of the test's name, so it must be unique and hold no spaces or punctuation.
  const char* name;
  Bytes input;
  Bytes packed;
};

class RleExampleTest : public ::testing::TestWithParam<RleCase> {};

TEST_P(RleExampleTest, PacksExactly) { EXPECT_EQ(encode(GetParam().input), GetParam().packed); }

// Asking for 16 bytes more than the input shows that the length word limits the delivery, not the
// request or the padded last word.
TEST_P(RleExampleTest, UnpacksInOneRead) {
  const RleCase& c = GetParam();
  PackedChunk chunk(c.packed);
  EXPECT_EQ(chunk.readAll(static_cast<int32_t>(c.input.size()) + 16), c.input);
}

// With one byte asked for, the whole-word path is never taken; word, byte index and group count
// must survive from call to call.
TEST_P(RleExampleTest, UnpacksOneByteAtATime) {
  const RleCase& c = GetParam();
  PackedChunk chunk(c.packed);
  EXPECT_EQ(chunk.readAll(1), c.input);
}

// Seven bytes are one word and three bytes more, so calls mix both paths: the first takes a word
// and three bytes, the second the byte left over, a whole word and two bytes.
TEST_P(RleExampleTest, UnpacksInOddPieces) {
  const RleCase& c = GetParam();
  PackedChunk chunk(c.packed);
  EXPECT_EQ(chunk.readAll(7), c.input);
}

// A run's control byte is 15 plus its repeats: three equal words have two repeats, giving 0x11.
// The longest run, 241 words, has 240 and gives 0xFF. One word more is left alone and becomes a
// literal (0x00), two more form a run of their own (0x10). Literals split after 16 words in the
// same way.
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
  // Never dereferenced; it starts non-null so that the null checked below can only come from
  // `encode`.
  uint8_t* outData = reinterpret_cast<uint8_t*>(1);
  EXPECT_TRUE(codec.encode(0, nullptr, &outLength, &outData));
  EXPECT_EQ(outLength, 0);
  EXPECT_EQ(outData, nullptr);
}

// The outputs are cleared before the length is checked, so a refused call leaves no stale pointer
// behind.
TEST(RleCodecTest, EncodeRefusesANegativeLength) {
  RleCodec codec(nullptr);
  int32_t outLength = -1;
  uint8_t* outData = reinterpret_cast<uint8_t*>(1);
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
  // Four length bytes, one control byte and a whole word: the padding byte is consumed with its
  // word though it is never delivered.
  EXPECT_EQ(chunk.chunk->streamPosition(), 9);
}

TEST(RleCodecTest, ARequestBeyondTheLengthDeliversWhatIsLeft) {
  PackedChunk chunk(encode(repeat(kWord, 3)));
  uint8_t out[64];
  // The run holds three words. This call takes the first and one byte of the second; the next
  // takes the other three bytes and the third word.
  EXPECT_EQ(chunk.codec->read(out, 5), 5);
  EXPECT_EQ(chunk.codec->read(out, 64), 7);
  EXPECT_EQ(chunk.codec->read(out, 64), 0);
}

TEST(RleCodecTest, ASourceRunningOutEndsTheCallAtTheWordCheck) {
  // Declares 12 bytes in three literal words but carries one and a half.
  PackedChunk chunk({0x0C, 0, 0, 0, 0x02, 'a', 'b', 'c', 'd', 'e', 'f'});
  uint8_t out[12];
  // The fifth byte needs the second word, whose third byte is missing, so four are delivered. The
  // whole request of five is still taken off the length, leaving 7.
  EXPECT_EQ(chunk.codec->read(out, 5), 4);
  EXPECT_EQ(Bytes(out, out + 4), Bytes({'a', 'b', 'c', 'd'}));
  EXPECT_EQ(chunk.chunk->error(), 1);
  // The next call resumes at the start of the word that was cut short, never past the word's end.
  EXPECT_EQ(chunk.codec->read(out, 12), 4);
  // Byte 3 is not compared: the word check stopped before reading it, so it still holds the 'd' of
  // the word before.
  EXPECT_EQ(Bytes(out, out + 3), Bytes({'e', 'f', 0}));
  // The call before used up the rest of the length, so this one stops at the source's error before
  // looking for a new length word.
  EXPECT_EQ(chunk.codec->read(out, 12), 0);
}

// Pieces of three bytes start at word bytes 0, 3, 2 and 1 in turn, across a literal group, a run
// and another literal.
TEST(RleCodecTest, AGroupContinuesInTheNextCallMidWord) {
  Bytes input = concat({distinctWords(3, 40), repeat(kWord, 5), distinctWords(1, 90)});
  PackedChunk chunk(encode(input));
  Bytes out;
  uint8_t piece[3];
  int32_t got;
  while ((got = chunk.codec->read(piece, 3)) > 0) out.insert(out.end(), piece, piece + got);
  EXPECT_EQ(out, input);
}

TEST(RleCodecTest, SeededRandomRoundTrips) {
  // Every later draw comes from this seed, so the one printed on failure is enough to repeat the
  // run.
  uint32_t seed = std::random_device{}();
  std::mt19937 random(seed);
  for (int round = 0; round < 200; ++round) {
    size_t length = random() % 3000;
    Bytes input(length);
    // Few distinct words, so runs and literals of every size occur.
    uint32_t alphabet = 1 + random() % 4;
    for (size_t i = 0; i < length; i += 4) {
      uint32_t word = random() % alphabet;
      for (size_t j = i; j < i + 4 && j < length; ++j) input[j] = static_cast<uint8_t>(word * 0x3B + (j - i));
    }
    Bytes packed = encode(input);
    if (length == 0) {
      EXPECT_TRUE(packed.empty());
      continue;
    }
    // The worst case is all literals: the length word, the padded words and a control byte for
    // each 16 words or part of them. For 17 words that is 4 + 68 + 2 = 74 bytes.
    ASSERT_LE(packed.size(), 4 + (length + 3) / 4 * 4 + (length + 3) / 4 / 16 + 1) << "seed " << seed;
    PackedChunk chunk(packed);
    ASSERT_EQ(chunk.readAll(1 + static_cast<int32_t>(random() % 64)), input)
        << "seed " << seed << " round " << round;
  }
}


// The decoding as the format gives it, one byte at a time through ChunkStream::readByte: what RleCodec::read, which
// takes the bytes the source holds ready in place, must do call by call.
class ByteAtATimeRle {
 public:
  explicit ByteAtATimeRle(ChunkStream* source) : source(source) {}

  int32_t read(uint8_t* out, int32_t count) {
    if (remaining == 0) {
      if (source->error() != 0) return 0;
      int32_t length = 0;
      source->readInt32(&length);
      remaining = length;
    }
    if (count < 0) count = 0;
    int32_t asked = count > remaining ? remaining : count;
    // Taken off before anything is delivered, as the codec does, so both agree on what is left
    // after a call cut short.
    remaining -= asked;
    int32_t delivered = 0;
    while (delivered < asked) {
      if (groupCount == 0) {
        uint8_t control = 0;
        source->readByte(&control);
        byteIndex = 0;
        // On failure `groupCount` is still zero, so the next call starts with a new control byte.
        if (!readWord()) return delivered;
        isRun = control >= 16;
        groupCount = isRun ? control - 14 : control + 1;
      }
      out[delivered++] = word[byteIndex++];
      if (byteIndex < 4) continue;
      byteIndex = 0;
      --groupCount;
      if (!isRun && groupCount > 0 && !readWord()) return delivered;
    }
    return delivered;
  }

 private:
  bool readWord() {
    source->readByte(&word[0]);
    source->readByte(&word[1]);
    source->readByte(&word[2]);
    // The check sits before byte 3, so a word lacking only its last byte still counts as read; the
    // error is noticed at a later check.
    if (source->error() != 0) return false;
    source->readByte(&word[3]);
    return true;
  }

  ChunkStream* source;
  int32_t remaining = 0;
  uint8_t word[4] = {0, 0, 0, 0};
  int32_t groupCount = 0;
  int32_t byteIndex = 0;
  bool isRun = false;
};

// A record's sub-stream over a buffer of several segments (appended 700 bytes at a time), so that the bytes held
// ready run out inside words and groups: a length word `bound`, then `stored`.
struct SegmentedRecord {
  // `bound` may exceed the size of `stored`; the bytes then run out before the record does.
  SegmentedRecord(const Bytes& stored, int32_t bound) {
    Bytes all = concat({le32(static_cast<uint32_t>(bound)), stored});
    for (size_t at = 0; at < all.size(); at += 700) {
      size_t n = all.size() - at < 700 ? all.size() - at : 700;
      buffer.append(all.data() + at, static_cast<int32_t>(n));
    }
    root = std::make_unique<ChunkStream>(&buffer, false);
    record = std::make_unique<ChunkStream>(root.get());
  }
  SegmentedBuffer buffer;
  std::unique_ptr<ChunkStream> root;
  std::unique_ptr<ChunkStream> record;
};

// Every damaged or cut body, read in pieces of every kind of size: each call delivers what the byte-at-a-time
// reading delivers, and leaves the source where that reading leaves it, with the same error word.
TEST(RleCodecTest, DamagedAndCutBodiesReadAsOneByteAtATime) {
  // Gives a literal group over 16 words, a run over 241 (300 words split into 241 and 59), the
  // shortest run, and a padded last word.
  Bytes input = concat({distinctWords(20, 1), repeat(kWord, 300), distinctWords(3, 50), repeat(kWord, 2),
                        distinctWords(16, 80), Bytes{1, 2, 3}});
  Bytes packed = encode(input);
  ASSERT_GT(packed.size(), 150u);
  struct Variant {
    Bytes stored;
    int32_t bound;
  };
  std::vector<Variant> variants = {{packed, static_cast<int32_t>(packed.size())}};
  for (size_t length = 0; length < packed.size(); ++length) {
    Bytes cut(packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(length));
    variants.push_back({cut, static_cast<int32_t>(length)});               // the record ends there
    variants.push_back({cut, static_cast<int32_t>(packed.size())});        // the source runs out there
  }
  for (size_t at = 0; at < packed.size(); ++at) {
    Bytes changed = packed;
    // Every third byte has all its bits flipped, the others one bit. At offset 4 the control byte
    // 0x0F becomes 0x1F, turning a literal of 16 words into a run of 17.
    changed[at] = static_cast<uint8_t>(changed[at] ^ (at % 3 == 0 ? 0xFF : 1u << (at % 8)));
    variants.push_back({changed, static_cast<int32_t>(packed.size())});
  }
  // Sizes 1 and 3 stay on the byte path, 4 keeps to whole words, the mixed ones shift between
  // them, and 4096 exceeds the undamaged input's 1367 bytes.
  const std::vector<std::vector<int32_t>> schedules = {{1}, {3}, {4}, {5, 2, 9}, {64}, {4096}, {7, 1, 300, 4, 2}};
  for (size_t v = 0; v < variants.size(); ++v) {
    for (const std::vector<int32_t>& schedule : schedules) {
      // Each decoder gets its own copy of the record, because reading moves the stream and the
      // buffer's cursor.
      SegmentedRecord mine(variants[v].stored, variants[v].bound);
      SegmentedRecord theirs(variants[v].stored, variants[v].bound);
      RleCodec codec(mine.record.get());
      ByteAtATimeRle reference(theirs.record.get());
      int empty = 0;
      // One empty call need not be the end, as the next may read another length word; three in a
      // row end the schedule. The cap bounds bodies whose damaged length is huge.
      for (size_t call = 0; empty < 3 && call < 20000; ++call) {
        int32_t count = schedule[call % schedule.size()];
        Bytes got(static_cast<size_t>(count), 0xAA);
        Bytes expected(static_cast<size_t>(count), 0xAA);
        int32_t n = codec.read(got.data(), count);
        ASSERT_EQ(n, reference.read(expected.data(), count)) << "variant " << v << " call " << call;
        ASSERT_EQ(Bytes(got.begin(), got.begin() + n), Bytes(expected.begin(), expected.begin() + n))
            << "variant " << v << " call " << call;
        // Compared after every call, not just at the end: bytes the codec took in place must be
        // reported to the source by the time `read` returns.
        ASSERT_EQ(mine.record->streamPosition(), theirs.record->streamPosition()) << "variant " << v;
        ASSERT_EQ(mine.record->error(), theirs.record->error()) << "variant " << v;
        ASSERT_EQ(mine.buffer.cursor(), theirs.buffer.cursor()) << "variant " << v;
        empty = n == 0 ? empty + 1 : 0;
      }
    }
  }
}

}  // namespace
