#include "streams/lz_format.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tests/support/test_bytes.h"
#include "tests/support/test_lz_bits.h"
#include "tests/support/test_lz_decoder.h"

namespace {

using test_bytes::Bytes;
using test_bytes::bytesOf;
using test_bytes::hex;
using test_lz::BitWriter;
using test_lz::ReferenceDecoder;

Bytes encode(const Bytes& data, LzMode mode, uint64_t* bits = nullptr) {
  BitWriter writer;
  EXPECT_TRUE(lzEncode(data.data(), data.size(), mode, writer));
  if (bits != nullptr) *bits = writer.bits;
  return writer.bytes;
}

// Decodes the whole of `packed` with the window filled with `windowFill` beforehand; reading an unwritten cell
// then shows up as a difference between two fills.
Bytes decode(const Bytes& packed, size_t expected, uint8_t windowFill = 0) {
  LzMemoryDecoder decoder(packed.data(), packed.size());
  memset(decoder.windowBytes(), windowFill, kLzWindowSize);
  Bytes out(expected + 64);
  int32_t got = decoder.read(out.data(), static_cast<int32_t>(out.size()));
  out.resize(static_cast<size_t>(got));
  return out;
}

// --- The format's examples ---------------------------------------------------------------------------------------

struct Example {
  const char* text;
  Bytes packed;
};

class LzExampleTest : public ::testing::TestWithParam<Example> {};

TEST_P(LzExampleTest, DecodesToTheText) {
  const Example& example = GetParam();
  Bytes text = bytesOf(example.text);
  EXPECT_EQ(decode(example.packed, text.size()), text);
}

TEST_P(LzExampleTest, DecodesTheSameOneByteAtATime) {
  const Example& example = GetParam();
  LzMemoryDecoder decoder(example.packed.data(), example.packed.size());
  Bytes out;
  uint8_t byte;
  while (decoder.read(&byte, 1) == 1) out.push_back(byte);
  EXPECT_EQ(out, bytesOf(example.text));
  EXPECT_EQ(decoder.decoderState().lzState, 3u);
  EXPECT_EQ(decoder.read(&byte, 1), 0);  // ended for good
}

TEST_P(LzExampleTest, BothModesEncodeToTheExampleBytes) {
  const Example& example = GetParam();
  for (LzMode mode : {LzMode::Optimal, LzMode::Fast}) {
    EXPECT_EQ(hex(encode(bytesOf(example.text), mode)), hex(example.packed)) << "mode " << static_cast<int>(mode);
  }
}

INSTANTIATE_TEST_SUITE_P(Format, LzExampleTest,
                         ::testing::Values(Example{"abc", {0xA6, 0x16, 0x26, 0x30, 0x00, 0x00}},
                                           Example{"abcabcabc", {0xA6, 0x16, 0x26, 0x30, 0x00, 0xA0, 0x00, 0x00}}));

// --- Tokens at their limits --------------------------------------------------------------------------------------

TEST(LzTokenTest, LiteralRunWithCountSevenOutputsEightBytes) {
  BitWriter w;
  w.literals(bytesOf("ABCDEFGH"));
  w.end();
  EXPECT_EQ(decode(w.bytes, 8), bytesOf("ABCDEFGH"));
}

TEST(LzTokenTest, MatchWithLengthFieldFifteenOutputsSeventeenBytes) {
  BitWriter w;
  w.literals(bytesOf("xy"));
  w.match(1, 17);  // length field 15, from the start, overlapping what it writes
  w.end();
  EXPECT_EQ(decode(w.bytes, 19), bytesOf("xyxyxyxyxyxyxyxyxyx"));
}

TEST(LzTokenTest, MatchPositionsRunPastTheWindowEndIntoCellZero) {
  // 4096 literals fill cells 1..4095 and then cell 0 (byte 4095); the match from cell 4094 reads 4094, 4095, 0 and
  // then cell 1, which the match itself has just rewritten.
  Bytes literals(kLzWindowSize);
  std::mt19937 random(7);
  for (uint8_t& b : literals) b = static_cast<uint8_t>(random());
  BitWriter w;
  for (size_t i = 0; i < literals.size(); i += 8) w.literals(Bytes(literals.begin() + i, literals.begin() + i + 8));
  w.match(4094, 4);
  w.end();
  Bytes expected = literals;
  for (int32_t t = 0; t < 4; ++t) expected.push_back(expected[expected.size() - 3]);
  EXPECT_EQ(decode(w.bytes, expected.size()), expected);
}

TEST(LzTokenTest, MatchFromTheLastByteRepeatsIt) {
  BitWriter w;
  w.literals(bytesOf("q"));
  w.match(1, 11);
  w.end();
  EXPECT_EQ(decode(w.bytes, 12), bytesOf("qqqqqqqqqqqq"));
}

// A body that ends without its end token ends at the first token that cannot be read: the missing flag reads as 0,
// the position as 0, and that is the end. A run cut short still yields its count, with zero bytes.
struct CutCase {
  const char* name;
  size_t keepBytes;
  Bytes expected;
};

class LzCutTest : public ::testing::TestWithParam<CutCase> {};

TEST_P(LzCutTest, EndsAtTheFirstTokenThatCannotBeRead) {
  BitWriter w;
  w.literals(bytesOf("abc"));       // bits 0-27
  w.match(1, 3);               // bits 28-44: "abc" again
  w.literals(bytesOf("WXYZ"));      // bits 45-80
  Bytes packed = w.bytes;
  packed.resize(GetParam().keepBytes);
  EXPECT_EQ(hex(decode(packed, 64)), hex(GetParam().expected));
  EXPECT_EQ(hex(decode(packed, 64)), hex(ReferenceDecoder(packed).read(64)));
}

INSTANTIATE_TEST_SUITE_P(
    Format, LzCutTest,
    ::testing::Values(CutCase{"NoBytes", 0, {}},
                      CutCase{"InsideTheFirstRun", 2, Bytes{'a', 0, 0}},
                      CutCase{"InsideTheSecondRunsHeader", 6, Bytes{'a', 'b', 'c', 'a', 'b', 'c', 0}},
                      CutCase{"InsideTheSecondRun", 8, Bytes{'a', 'b', 'c', 'a', 'b', 'c', 'W', 0, 0, 0}},
                      CutCase{"AfterTheLastRun", 11, bytesOf("abcabcWXYZ")}),
    [](const ::testing::TestParamInfo<CutCase>& info) { return std::string(info.param.name); });

// --- Round trips -------------------------------------------------------------------------------------------------

struct Corpus {
  const char* name;
  Bytes (*make)(std::mt19937& random);
};

Bytes randomBytes(std::mt19937& random) {
  Bytes data(20000 + random() % 20000);
  for (uint8_t& b : data) b = static_cast<uint8_t>(random());
  return data;
}

Bytes smallAlphabet(std::mt19937& random) {
  Bytes data(30000 + random() % 5000);
  for (uint8_t& b : data) b = static_cast<uint8_t>('a' + random() % 3);
  return data;
}

Bytes words(std::mt19937& random) {
  static const char* const kWords[] = {"the ", "chunk ", "stream ", "window ", "match ", "literal ", "\n", "of ",
                                       "License ", "GNU ", "software ", "0x0040 ", "if (x) "};
  Bytes data;
  while (data.size() < 60000) {
    const char* word = kWords[random() % (sizeof kWords / sizeof kWords[0])];
    data.insert(data.end(), word, word + strlen(word));
  }
  return data;
}

Bytes binaryLike(std::mt19937& random) {
  // Zero runs, repeated records at distances up to and beyond the window, a little noise.
  Bytes data;
  Bytes record(48);
  for (uint8_t& b : record) b = static_cast<uint8_t>(random() % 7);
  while (data.size() < 70000) {
    switch (random() % 4) {
      case 0: data.insert(data.end(), 1 + random() % 300, 0); break;
      case 1: data.insert(data.end(), record.begin(), record.end()); record[random() % 48] ^= 0x11; break;
      case 2:
        if (data.size() > 5000) {
          size_t from = data.size() - 3000 - random() % 2000;
          size_t len = 5 + random() % 40;
          for (size_t i = 0; i < len; ++i) data.push_back(data[from + i]);
        }
        break;
      default:
        for (int i = 0; i < 20; ++i) data.push_back(static_cast<uint8_t>(random()));
    }
  }
  return data;
}

Bytes oneByteRepeated(std::mt19937& random) { return Bytes(9000 + random() % 100, 0x5A); }

class LzRoundTripTest : public ::testing::TestWithParam<std::tuple<Corpus, LzMode>> {};

TEST_P(LzRoundTripTest, DecodesToTheInputWithoutReadingUnwrittenCells) {
  const Corpus& corpus = std::get<0>(GetParam());
  LzMode mode = std::get<1>(GetParam());
  for (uint32_t round = 0; round < 3; ++round) {
    uint32_t seed = std::random_device()();
    std::mt19937 random(seed);
    Bytes data = corpus.make(random);
    Bytes packed = encode(data, mode);
    ASSERT_EQ(decode(packed, data.size(), 0x00), data) << corpus.name << " seed " << seed;
    ASSERT_EQ(decode(packed, data.size(), 0xFF), data) << corpus.name << " seed " << seed;
    ASSERT_EQ(encode(data, mode), packed) << corpus.name << " seed " << seed << ": encoding is not repeatable";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Format, LzRoundTripTest,
    ::testing::Combine(::testing::Values(Corpus{"random", randomBytes}, Corpus{"smallAlphabet", smallAlphabet},
                                         Corpus{"words", words}, Corpus{"binaryLike", binaryLike},
                                         Corpus{"oneByteRepeated", oneByteRepeated}),
                       ::testing::Values(LzMode::Optimal, LzMode::Fast)),
    [](const ::testing::TestParamInfo<std::tuple<Corpus, LzMode>>& info) {
      return std::string(std::get<0>(info.param).name) +
             (std::get<1>(info.param) == LzMode::Optimal ? "_Optimal" : "_Fast");
    });

TEST(LzRoundTripSizeTest, SizesAroundTheWindowRoundTrip) {
  std::mt19937 random(11);
  for (size_t size : {0u, 1u, 2u, 3u, 17u, 18u, 4094u, 4095u, 4096u, 4097u, 8191u, 8192u, 8193u, 12289u}) {
    Bytes data(size);
    for (uint8_t& b : data) b = static_cast<uint8_t>('0' + random() % 4);
    for (LzMode mode : {LzMode::Optimal, LzMode::Fast}) {
      Bytes packed = encode(data, mode);
      EXPECT_EQ(decode(packed, size), data) << "size " << size << " mode " << static_cast<int>(mode);
    }
  }
}

TEST(LzRoundTripSizeTest, EmptyInputIsTheEndTokenAlone) {
  EXPECT_EQ(encode({}, LzMode::Optimal), (Bytes{0x00, 0x00}));
  EXPECT_EQ(encode({}, LzMode::Fast), (Bytes{0x00, 0x00}));
}

// The end token ends the body wherever it lies, however many bytes follow it (here a whole second body): after
// more than a window of output, so that a match from cell 0 would read bytes of the same call, and early on.
TEST(LzEndTokenTest, NothingAfterTheEndTokenIsDecoded) {
  std::mt19937 random(11);
  for (size_t size : {size_t{10}, size_t{6000}}) {
    Bytes data(size);
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>(i % 64 < 40 ? 'a' + random() % 6 : random());
    Bytes packed = encode(data, LzMode::Optimal);
    Bytes next = encode(Bytes(3000, 'z'), LzMode::Optimal);
    packed.insert(packed.end(), next.begin(), next.end());
    for (int32_t piece : {100, 4096, 65536}) {
      SCOPED_TRACE(testing::Message() << size << " bytes, " << piece << "-byte reads");
      LzMemoryDecoder decoder(packed.data(), packed.size());
      Bytes got;
      Bytes block(static_cast<size_t>(piece));
      int32_t n;
      while ((n = decoder.read(block.data(), piece)) > 0) got.insert(got.end(), block.begin(), block.begin() + n);
      EXPECT_EQ(got, data);
      EXPECT_EQ(decoder.decoderState().lzState, 3u);
    }
  }
}

// --- The optimal parse is the format's minimum -------------------------------------------------------------------

// The longest match at `pos` by trying every source: within 4096 bytes, already written, not in cell 0.
int32_t bruteLongest(const Bytes& data, size_t pos) {
  int32_t best = 0;
  for (size_t distance = 1; distance <= std::min<size_t>(pos, kLzWindowSize); ++distance) {
    size_t source = pos - distance;
    if (((source + 1) & (kLzWindowSize - 1)) == 0) continue;
    int32_t len = 0;
    while (len < kLzMaxMatch && pos + len < data.size() && data[source + len] == data[pos + len]) ++len;
    best = std::max(best, len);
  }
  return best >= kLzMinMatch ? best : 0;
}

// Fewest bits for data[pos..] over every sequence of tokens, by plain recursion (small inputs only).
uint64_t exhaustiveBits(const Bytes& data, size_t pos) {
  if (pos == data.size()) return kLzEndBits;
  uint64_t best = ~0ull;
  for (size_t k = 1; k <= kLzMaxRun && pos + k <= data.size(); ++k)
    best = std::min(best, kLzRunBits + 8 * k + exhaustiveBits(data, pos + k));
  int32_t longest = bruteLongest(data, pos);
  for (int32_t len = kLzMinMatch; len <= longest; ++len)
    best = std::min(best, kLzMatchBits + exhaustiveBits(data, pos + len));
  return best;
}

// The same minimum over every parse with the brute-force matches, kept per position (for inputs past the window).
uint64_t minimumBits(const Bytes& data) {
  std::vector<uint64_t> bits(data.size() + 1, ~0ull);
  bits[data.size()] = kLzEndBits;
  for (size_t pos = data.size(); pos-- > 0;) {
    for (size_t k = 1; k <= kLzMaxRun && pos + k <= data.size(); ++k)
      bits[pos] = std::min(bits[pos], kLzRunBits + 8 * k + bits[pos + k]);
    int32_t longest = bruteLongest(data, pos);
    for (int32_t len = kLzMinMatch; len <= longest; ++len)
      bits[pos] = std::min(bits[pos], kLzMatchBits + bits[pos + len]);
  }
  return bits[0];
}

TEST(LzOptimalTest, MatchesTheExhaustiveMinimumOnSmallInputs) {
  uint32_t seed = std::random_device()();
  std::mt19937 random(seed);
  for (int round = 0; round < 200; ++round) {
    Bytes data(1 + random() % 12);
    uint32_t alphabet = 1 + random() % 3;
    for (uint8_t& b : data) b = static_cast<uint8_t>('a' + random() % alphabet);
    uint64_t bits = 0;
    Bytes packed = encode(data, LzMode::Optimal, &bits);
    ASSERT_EQ(bits, exhaustiveBits(data, 0)) << "seed " << seed << " input " << hex(data);
    ASSERT_EQ(decode(packed, data.size()), data) << "seed " << seed;
  }
}

TEST(LzOptimalTest, MatchesTheMinimumAcrossTheWindowAndCellZero) {
  uint32_t seed = std::random_device()();
  std::mt19937 random(seed);
  for (int round = 0; round < 4; ++round) {
    // Mostly unmatched bytes with a few sources planted where they matter: the byte in cell 0 (input 4095) and its
    // neighbours, copies at exactly 4096 and 4097 bytes back, and short repeats.
    Bytes data(9000);
    for (uint8_t& b : data) b = static_cast<uint8_t>(random() % 64);
    for (size_t i = 0; i < 16; ++i) data[8000 + i] = data[4095 + i];
    for (size_t i = 0; i < 17; ++i) data[5000 + i] = data[5000 - 4096 + i];
    for (size_t i = 0; i < 17; ++i) data[6000 + i] = data[6000 - 4097 + i];
    for (int k = 0; k < 200; ++k) {
      size_t to = 2 + random() % (data.size() - 20);
      size_t from = to - 1 - random() % std::min<size_t>(to - 1, 6000);
      size_t len = 2 + random() % 6;
      for (size_t i = 0; i < len; ++i) data[to + i] = data[from + i];
    }
    uint64_t bits = 0;
    Bytes packed = encode(data, LzMode::Optimal, &bits);
    ASSERT_EQ(bits, minimumBits(data)) << "seed " << seed;
    ASSERT_EQ(decode(packed, data.size()), data) << "seed " << seed;
    uint64_t fastBits = 0;
    Bytes fast = encode(data, LzMode::Fast, &fastBits);
    EXPECT_GE(fastBits, bits);
    ASSERT_EQ(decode(fast, data.size()), data) << "seed " << seed;
  }
}

TEST(LzOptimalTest, NeverStartsAMatchInCellZero) {
  // The only source of the 17 bytes at 8095 starts at input 4095, which sits in cell 0: the encoder must copy from
  // input 4096 on (16 bytes) instead, and the decoder must still see every byte.
  std::mt19937 random(3);
  Bytes data(8300);
  for (uint8_t& b : data) b = static_cast<uint8_t>(random());
  for (size_t i = 0; i < 17; ++i) data[8095 + i] = data[4095 + i];
  uint64_t bits = 0;
  Bytes packed = encode(data, LzMode::Optimal, &bits);
  EXPECT_EQ(bits, minimumBits(data));
  EXPECT_EQ(decode(packed, data.size()), data);
  EXPECT_EQ(decode(encode(data, LzMode::Fast), data.size()), data);
}

TEST(LzFastTest, ATwoByteMatchOpeningARunIsTakenOnlyWhenAMatchFollowsIt) {
  // After the 8-byte match "abcdefgh", "qr" could be copied (17 bits) instead of opening a run with it (20 bits):
  // worth it when a match follows, not when literals do ("qr123" is one run of 44 bits, against 17 + 28).
  struct Case {
    const char* tail;
    const char* what;
  };
  const Case cases[] = {{"qr123", "literals follow"}, {"qrABCDE", "a match follows"}};
  for (const Case& c : cases) {
    Bytes data = bytesOf(std::string("abcdefghijklmnopqrstuvwxyzABCDEFGHabcdefgh") + c.tail);
    uint64_t fastBits = 0;
    Bytes fast = encode(data, LzMode::Fast, &fastBits);
    EXPECT_EQ(fastBits, minimumBits(data)) << c.what;
    EXPECT_EQ(decode(fast, data.size()), data) << c.what;
  }
}

// Bytes in which no 3 in a row repeat: a 24-bit shift register with maximal feedback, stepped a byte at a time, so
// the last three bytes given are its state, which does not come round again for 2^24 - 1 bytes.
Bytes unrepeatedBytes(size_t count, uint32_t seed) {
  uint32_t state = (seed * 2654435761u) & 0xFFFFFF;
  if (state == 0) state = 1;
  Bytes out(count);
  for (uint8_t& b : out) {
    for (int k = 0; k < 8; ++k) {
      uint32_t bit = ((state >> 23) ^ (state >> 22) ^ (state >> 21) ^ (state >> 16)) & 1;
      state = ((state << 1) | bit) & 0xFFFFFF;
    }
    b = static_cast<uint8_t>(state);
  }
  return out;
}

TEST(LzFastTest, TakesTheMatchOneByteOnThatReachesFurther) {
  // At 2000 a match of `first` bytes (from 500); one byte on, after a literal, a match of `second` bytes from
  // another source (1000, which holds a copy of the first's source from its second byte on, then other bytes).
  // Literal and second match (29 bits) cost less than the first match and the rest of the second (34), so the
  // minimum needs the finder to report, one byte on, a match that reaches however little past the first's end.
  struct Case {
    size_t first;
    size_t second;
  };
  const Case cases[] = {{4, 4}, {5, 5}, {5, 6}, {8, 8}, {8, 9}, {8, 12}, {16, 16}, {16, 17}, {17, 17}};
  for (const Case& c : cases) {
    Bytes data = unrepeatedBytes(2300, static_cast<uint32_t>(c.first * 31 + c.second));
    for (size_t k = 1; k < c.first; ++k) data[1000 + k - 1] = data[500 + k];
    for (size_t k = 0; k < c.first; ++k) data[2000 + k] = data[500 + k];
    for (size_t k = c.first - 1; k < c.second; ++k) data[2001 + k] = data[1000 + k];
    uint64_t fastBits = 0;
    Bytes fast = encode(data, LzMode::Fast, &fastBits);
    EXPECT_EQ(fastBits, minimumBits(data)) << "first " << c.first << " second " << c.second;
    EXPECT_EQ(decode(fast, data.size()), data) << "first " << c.first << " second " << c.second;
  }
}

TEST(LzFastTest, TheLongerMatchLookedForBehindAMatchNeverStartsInCellZero) {
  // At 8000 a 5-byte match (from 5000); at 8001 a 17-byte one whose only source starts at input 4095, in cell 0.
  // Looking one byte on for a match longer than 5, the fast encoder meets that source through the bytes after it
  // (4097 on), and must pass it by: the match it would start reads as the end token.
  std::mt19937 random(7);
  Bytes data(8300);
  for (uint8_t& b : data) b = static_cast<uint8_t>(random());
  for (size_t i = 0; i < 17; ++i) data[8001 + i] = data[4095 + i];
  for (size_t i = 0; i < 5; ++i) data[5000 + i] = data[8000 + i];
  EXPECT_EQ(decode(encode(data, LzMode::Fast), data.size()), data);
}

TEST(LzOptimalTest, RepeatsLongerThanOneMatchStepOverCellZero) {
  // One source carries a repeat longer than a match can copy, so the encoder continues it from the same distance;
  // each case puts a later piece of the source on input 4095 (cell 0), where no match may start.
  struct Case {
    size_t sourceStart;
    size_t length;
  };
  const Case cases[] = {{4095 - 17, 60}, {4095 - 16, 60}, {4095 - 34, 80}, {4095 - 1, 40}, {4095 - 18, 35}};
  for (const Case& c : cases) {
    std::mt19937 random(static_cast<uint32_t>(c.sourceStart));
    Bytes data(9000);
    for (uint8_t& b : data) b = static_cast<uint8_t>(random());
    size_t to = 8000;
    for (size_t i = 0; i < c.length; ++i) data[to + i] = data[c.sourceStart + i];
    for (LzMode mode : {LzMode::Optimal, LzMode::Fast}) {
      EXPECT_EQ(decode(encode(data, mode), data.size()), data)
          << "source " << c.sourceStart << " length " << c.length << " mode " << static_cast<int>(mode);
    }
  }
}

// The same minimum when no token may cross a multiple of `block`: what the optimal encoder's blocks allow.
uint64_t minimumBitsInBlocks(const Bytes& data, size_t block) {
  std::vector<uint64_t> bits(data.size() + 1, ~0ull);
  bits[data.size()] = kLzEndBits;
  for (size_t pos = data.size(); pos-- > 0;) {
    size_t blockEnd = std::min(data.size(), (pos / block + 1) * block);
    for (size_t k = 1; k <= kLzMaxRun && pos + k <= blockEnd; ++k)
      bits[pos] = std::min(bits[pos], kLzRunBits + 8 * k + bits[pos + k]);
    int32_t longest = std::min<int32_t>(bruteLongest(data, pos), static_cast<int32_t>(blockEnd - pos));
    for (int32_t len = kLzMinMatch; len <= longest; ++len)
      bits[pos] = std::min(bits[pos], kLzMatchBits + bits[pos + len]);
  }
  return bits[0];
}

TEST(LzOptimalTest, InBlocksEachBlockIsTheMinimumAndMatchesReachBackAcrossBlocks) {
  std::mt19937 random(5);
  // Repeats near and far (up to the window's reach) so that matches start before a block and would run past it.
  Bytes data(9000);
  for (uint8_t& b : data) b = static_cast<uint8_t>(random() % 16);
  for (int k = 0; k < 400; ++k) {
    size_t to = 2 + random() % (data.size() - 20);
    size_t from = to - 1 - random() % std::min<size_t>(to - 1, 4000);
    size_t len = 2 + random() % 16;
    for (size_t i = 0; i < len; ++i) data[to + i] = data[from + i];
  }
  BitWriter whole;
  ASSERT_TRUE(lzEncode(data.data(), data.size(), LzMode::Optimal, whole));
  for (int32_t block : {1, 2, 7, 100, 4096, 5000, 8999, 9000, 1 << 20}) {
    SCOPED_TRACE(block);
    BitWriter writer;
    ASSERT_TRUE(lzEncodeOptimalInBlocks(data.data(), data.size(), block, writer));
    EXPECT_EQ(writer.bits, minimumBitsInBlocks(data, static_cast<size_t>(block)));
    EXPECT_GE(writer.bits, whole.bits);
    ASSERT_EQ(decode(writer.bytes, data.size(), 0x00), data);
    ASSERT_EQ(decode(writer.bytes, data.size(), 0xFF), data);
    if (static_cast<size_t>(block) >= data.size()) {
      EXPECT_EQ(writer.bytes, whole.bytes);
    }
  }
  BitWriter none;
  EXPECT_FALSE(lzEncodeOptimalInBlocks(data.data(), data.size(), 0, none));
  EXPECT_EQ(none.bits, 0u);
}

// An input of several encoder blocks: the bytes and the window positions come through the cuts.
TEST(LzOptimalTest, AnInputOfSeveralBlocksRoundTrips) {
  std::mt19937 random(9);
  Bytes data(static_cast<size_t>(kLzOptimalBlock) * 2 + 4099);
  for (size_t i = 0; i < data.size(); ++i) {
    data[i] = i > 5000 && random() % 4 != 0 ? data[i - 1 - random() % 3000] : static_cast<uint8_t>(random() % 32);
  }
  Bytes packed = encode(data, LzMode::Optimal);
  EXPECT_EQ(decode(packed, data.size()), data);
}

// --- Match copies by distance -------------------------------------------------------------------------------------

// A body of 5000 distinct-ish literals (so that every window cell has been written, cell 0 included), then matches
// of every length at one distance back from the write position, between short literal runs; the decoder copies
// them in fixed-size pieces, repeating sources closer than a piece, reading sources beyond what a call has written
// from the window (wrapping at its end). Decoded whole and in pieces of several sizes, against the reference.
struct DistanceCase {
  const char* name;
  uint32_t distance;
};

class LzMatchDistanceTest : public ::testing::TestWithParam<DistanceCase> {};

TEST_P(LzMatchDistanceTest, CopiesLikeTheReferenceInEveryReadSize) {
  uint32_t distance = GetParam().distance;
  BitWriter writer;
  uint32_t written = 0;  // bytes output so far; the next goes to cell (written + 1) mod 4096
  std::mt19937 random(distance);
  auto literalRun = [&](size_t n) {
    Bytes run(n);
    for (uint8_t& b : run) b = static_cast<uint8_t>(random());
    writer.literals(run);
    written += static_cast<uint32_t>(n);
  };
  while (written < 5000) literalRun(8);
  for (int round = 0; round < 6; ++round) {
    for (uint32_t length = kLzMinMatch; length <= kLzMaxMatch; ++length) {
      uint32_t from = (written + 1 - distance) & (kLzWindowSize - 1);
      if (from == 0) literalRun(1);  // cell 0 cannot start a match
      from = (written + 1 - distance) & (kLzWindowSize - 1);
      writer.match(from, length);
      written += length;
      literalRun(1 + random() % 3);
    }
  }
  writer.end();
  Bytes expected = ReferenceDecoder(writer.bytes).read(written + 10);
  ASSERT_EQ(expected.size(), written);
  for (int32_t piece : {1, 7, 33, 100, 4096, 65536}) {
    SCOPED_TRACE(testing::Message() << piece << "-byte reads");
    LzMemoryDecoder decoder(writer.bytes.data(), writer.bytes.size());
    Bytes got;
    Bytes block(static_cast<size_t>(piece));
    int32_t n;
    while ((n = decoder.read(block.data(), piece)) > 0) got.insert(got.end(), block.begin(), block.begin() + n);
    ASSERT_EQ(got, expected);
    EXPECT_EQ(decoder.decoderState().lzState, 3u);
  }
}

INSTANTIATE_TEST_SUITE_P(Distances, LzMatchDistanceTest,
                         ::testing::Values(DistanceCase{"One", 1}, DistanceCase{"Two", 2}, DistanceCase{"Three", 3},
                                           DistanceCase{"Four", 4}, DistanceCase{"Five", 5}, DistanceCase{"Six", 6},
                                           DistanceCase{"Seven", 7}, DistanceCase{"Eight", 8},
                                           DistanceCase{"Fifteen", 15}, DistanceCase{"Sixteen", 16},
                                           DistanceCase{"Seventeen", 17}, DistanceCase{"ThirtyOne", 31},
                                           DistanceCase{"ThirtyTwo", 32}, DistanceCase{"Hundred", 100},
                                           DistanceCase{"HalfWindow", 2048}, DistanceCase{"NearlyWindow", 4080},
                                           DistanceCase{"WholeWindow", 4096}),
                         [](const ::testing::TestParamInfo<DistanceCase>& info) { return info.param.name; });

// --- Decoder robustness ------------------------------------------------------------------------------------------

TEST(LzDecoderTest, RandomBytesDecodeLikeTheReferenceAndStayInBounds) {
  uint32_t seed = std::random_device()();
  std::mt19937 random(seed);
  for (int round = 0; round < 600; ++round) {
    Bytes packed(random() % 1200);
    for (uint8_t& b : packed) b = static_cast<uint8_t>(random());
    int32_t count = static_cast<int32_t>(random() % 3000);
    // Guard bytes around the output catch any write outside it.
    Bytes out(static_cast<size_t>(count) + 64, 0xEE);
    LzMemoryDecoder decoder(packed.data(), packed.size());
    int32_t got = 0;
    while (got < count) {
      // Small pieces walk the token parts one state at a time, large ones take the whole-token path.
      int32_t most = random() % 2 ? 40 : 3000;
      int32_t piece = std::min<int32_t>(count - got, 1 + static_cast<int32_t>(random() % most));
      int32_t n = decoder.read(out.data() + 32 + got, piece);
      ASSERT_GE(n, 0);
      ASSERT_LE(n, piece);
      got += n;
      if (n < piece) break;
    }
    for (size_t i = 0; i < 32; ++i) ASSERT_EQ(out[i], 0xEE) << "seed " << seed;
    for (size_t i = 32 + static_cast<size_t>(count); i < out.size(); ++i) ASSERT_EQ(out[i], 0xEE) << "seed " << seed;
    Bytes decoded(out.begin() + 32, out.begin() + 32 + got);
    ASSERT_EQ(decoded, ReferenceDecoder(packed).read(static_cast<size_t>(count))) << "seed " << seed;
  }
}

}  // namespace
