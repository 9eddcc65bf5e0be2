#include "streams/lz_codec.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "streams/chunk_stream.h"
#include "streams/memory_pipe.h"
#include "streams/packed_file.h"
#include "streams/segmented_buffer.h"
#include "tests/support/test_bytes.h"
#include "tests/support/test_lz_decoder.h"
#include "tests/support/test_record.h"

namespace {

using test_bytes::Bytes;
using test_bytes::bytesOf;
using test_bytes::hex;
using test_bytes::put32;
using test_lz::ReferenceDecoder;
using RecordFixture = test_streams::RecordSource;

const Bytes kAbc = {0xA6, 0x16, 0x26, 0x30, 0x00, 0x00};
const Bytes kAbcTimesThree = {0xA6, 0x16, 0x26, 0x30, 0x00, 0xA0, 0x00, 0x00};

// Reads everything `codec` delivers in pieces of `piece` bytes.
Bytes readAll(ChunkCodec& codec, int32_t piece) {
  Bytes out;
  Bytes block(static_cast<size_t>(piece));
  for (;;) {
    int32_t got = codec.read(block.data(), piece);
    EXPECT_GE(got, 0);
    EXPECT_LE(got, piece);
    out.insert(out.end(), block.begin(), block.begin() + got);
    if (got < piece) return out;
  }
}

Bytes pack(const Bytes& data, LzMode mode) {
  LzCodec codec(nullptr, mode);
  return test_bytes::packedBy(codec, data);
}

// --- Decoding ----------------------------------------------------------------------------------------------------

struct ExampleCase {
  Bytes packed;
  const char* text;
};

class LzCodecExampleTest : public ::testing::TestWithParam<ExampleCase> {};

TEST_P(LzCodecExampleTest, DecodesInOneReadAndThenReturnsNothing) {
  RecordFixture fixture(GetParam().packed);
  LzCodec codec(fixture.record);
  uint8_t out[64];
  int32_t got = codec.read(out, sizeof out);
  EXPECT_EQ(Bytes(out, out + got), bytesOf(GetParam().text));
  EXPECT_EQ(codec.read(out, sizeof out), 0);
  EXPECT_EQ(codec.decoderState().lzState, 3u);
}

TEST_P(LzCodecExampleTest, DecodesTheSameOneByteAtATime) {
  RecordFixture fixture(GetParam().packed);
  LzCodec codec(fixture.record);
  EXPECT_EQ(readAll(codec, 1), bytesOf(GetParam().text));
}

TEST_P(LzCodecExampleTest, ThroughAPackingStreamOfTypeOne) {
  RecordFixture fixture(GetParam().packed);
  ChunkStream body(fixture.record, static_cast<int8_t>(1));
  std::string text = GetParam().text;
  Bytes out(text.size());
  EXPECT_EQ(body.readBytes(out.data(), static_cast<int32_t>(out.size())), static_cast<int32_t>(out.size()));
  EXPECT_EQ(out, bytesOf(text));
}

INSTANTIATE_TEST_SUITE_P(Examples, LzCodecExampleTest,
                         ::testing::Values(ExampleCase{kAbc, "abc"}, ExampleCase{kAbcTimesThree, "abcabcabc"}));

TEST(LzCodecTest, WithoutASourceReadsNothing) {
  LzCodec codec(nullptr);
  uint8_t out[8] = {};
  EXPECT_EQ(codec.read(out, sizeof out), 0);
}

// The codec takes from its source exactly the bytes a byte-at-a-time reader takes, when it takes them: the source's
// position and error word match after every read, whether the body ends with its token, runs into the bound, or
// its source delivers less than the bound promises.
struct SourceCase {
  const char* name;
  Bytes stored;
  int32_t bound;
};

// Of every 64 bytes, 40 from a six-letter alphabet and 24 random: matches and literal runs in one body.
Bytes mixedBytes(size_t count, std::mt19937& random) {
  Bytes out(count);
  for (size_t i = 0; i < count; ++i) out[i] = static_cast<uint8_t>(i % 64 < 40 ? 'a' + random() % 6 : random());
  return out;
}

std::vector<SourceCase> sourceCases() {
  std::mt19937 random(5);
  Bytes noise(700);
  for (uint8_t& b : noise) b = static_cast<uint8_t>(random());
  Bytes literals;  // runs of 8 literals only, without an end token
  for (int run = 0; run < 40; ++run) {
    literals.push_back(0xF0);
    for (int k = 0; k < 8; ++k) literals.push_back(static_cast<uint8_t>(random() | 0x01));
  }
  Bytes packed = pack(bytesOf("Literal runs and matches, and matches of literal runs and matches of matches."),
                      LzMode::Optimal);
  // Long enough that the record's bytes lie in two of the buffer's segments, so tokens straddle the seam.
  Bytes mixed = mixedBytes(6000, random);
  Bytes packedLong = pack(mixed, LzMode::Optimal);
  Bytes trailing = kAbcTimesThree;
  trailing.insert(trailing.end(), {0x12, 0x34, 0x56, 0x78});
  // A second body behind the first one's end token, inside the bound: none of it is decoded or taken.
  Bytes twoBodies = packedLong;
  twoBodies.insert(twoBodies.end(), packed.begin(), packed.end());
  return {
      {"ExampleWithTrailingBytes", trailing, static_cast<int32_t>(trailing.size())},
      {"ExampleAtItsBound", kAbc, 6},
      {"EndTokenBeyondTheBound", kAbcTimesThree, 6},
      {"EndTokenBeyondTheStoredBytes", kAbcTimesThree, 40},
      {"PackedText", packed, static_cast<int32_t>(packed.size())},
      {"PackedTextCutByTheBound", packed, static_cast<int32_t>(packed.size() / 2)},
      {"PackedTextCutByTheSource", Bytes(packed.begin(), packed.begin() + packed.size() / 2),
       static_cast<int32_t>(packed.size())},
      {"LiteralRunsToTheBound", literals, static_cast<int32_t>(literals.size())},
      {"LiteralRunsCutByTheSource", Bytes(literals.begin(), literals.begin() + 100), 300},
      {"RandomBytes", noise, static_cast<int32_t>(noise.size())},
      {"LongBodyAcrossSegments", packedLong, static_cast<int32_t>(packedLong.size())},
      {"LongBodyCutBySource", Bytes(packedLong.begin(), packedLong.begin() + 1500),
       static_cast<int32_t>(packedLong.size())},
      {"LongBodyCutByTheBound", packedLong, 1700},
      {"LongBodyWithASecondBehindIt", twoBodies, static_cast<int32_t>(twoBodies.size())},
      {"EmptyBody", {}, 0},
  };
}

// Reads a codec over `actual` and the reference over `expected` side by side, `pieces` bytes a call (taken in turn),
// until a call comes back short: the same bytes, and the same record and source state, after every call.
template <typename Fixture>
void expectSameReads(Fixture& expected, Fixture& actual, const std::vector<int32_t>& pieces, int maxCalls) {
  ReferenceDecoder reference(expected.record);
  LzCodec codec(actual.record);
  Bytes block(static_cast<size_t>(*std::max_element(pieces.begin(), pieces.end())));
  for (int call = 0; call < maxCalls; ++call) {
    int32_t piece = pieces[static_cast<size_t>(call) % pieces.size()];
    Bytes want = reference.read(static_cast<size_t>(piece));
    int32_t got = codec.read(block.data(), piece);
    ASSERT_EQ(hex(Bytes(block.begin(), block.begin() + got)), hex(want)) << "call " << call;
    ASSERT_EQ(actual.record->streamPosition(), expected.record->streamPosition()) << "call " << call;
    ASSERT_EQ(actual.record->error(), expected.record->error()) << "call " << call;
    ASSERT_EQ(actual.sourcePosition(), expected.sourcePosition()) << "call " << call;
    if (got < piece) break;
  }
}

template <typename Fixture>
void expectSameReads(Fixture& expected, Fixture& actual, int32_t piece, int maxCalls) {
  expectSameReads(expected, actual, std::vector<int32_t>{piece}, maxCalls);
}

class LzCodecSourceTest : public ::testing::TestWithParam<std::tuple<SourceCase, int32_t>> {};

TEST_P(LzCodecSourceTest, TakesWhatAByteAtATimeReaderTakes) {
  const SourceCase& c = std::get<0>(GetParam());
  int32_t piece = std::get<1>(GetParam());
  RecordFixture expected(c.stored, c.bound);
  RecordFixture actual(c.stored, c.bound);
  expectSameReads(expected, actual, piece, 100000);
}

INSTANTIATE_TEST_SUITE_P(Sources, LzCodecSourceTest,
                         ::testing::Combine(::testing::ValuesIn(sourceCases()), ::testing::Values(1, 3, 40, 4096)),
                         [](const ::testing::TestParamInfo<std::tuple<SourceCase, int32_t>>& info) {
                           return std::string(std::get<0>(info.param).name) + "_Piece" +
                                  std::to_string(std::get<1>(info.param));
                         });

TEST(LzCodecSourceTest, DestroyingTheRecordAfterTheBodyHandsTheSameStateUp) {
  // What the record's parent sees once the record is gone: the whole record consumed, the error handed up.
  for (const SourceCase& c : sourceCases()) {
    RecordFixture expected(c.stored, c.bound);
    RecordFixture actual(c.stored, c.bound);
    ReferenceDecoder(expected.record).read(1 << 20);
    {
      ChunkStream body(actual.record, static_cast<int8_t>(1));
      Bytes out(1 << 20);
      body.readBytes(out.data(), static_cast<int32_t>(out.size()));
    }
    delete expected.record;
    delete actual.record;
    expected.record = nullptr;
    actual.record = nullptr;
    EXPECT_EQ(actual.root->streamPosition(), expected.root->streamPosition()) << c.name;
    EXPECT_EQ(actual.root->error(), expected.root->error()) << c.name;
  }
}

// The same over an archive root: the packed file hands out its decoded bytes 4096 at a time, so long bodies meet
// its refills mid-token, and the file's own count of bytes delivered must match too.
class ArchiveFixture {
 public:
  // A "0300" archive whose body is the record's length word, `stored` and `padding` zero bytes.
  ArchiveFixture(const Bytes& stored, int32_t bound, size_t padding) : file(&pipe, 8) {
    Bytes body;
    put32(body, static_cast<uint32_t>(bound));
    body.insert(body.end(), stored.begin(), stored.end());
    body.resize(body.size() + padding, 0);
    const uint32_t seed = 0x1234567u;
    Bytes bytes = bytesOf("INST0300");
    for (uint32_t word : {seed, 0u, static_cast<uint32_t>(body.size())}) put32(bytes, word);
    uint32_t state = seed;
    for (uint8_t byte : body) {
      state = PackedFile::nextScrambleState(state);
      bytes.push_back(static_cast<uint8_t>(byte ^ (state & 0xFF)));
    }
    pipe.append(bytes.data(), static_cast<int32_t>(bytes.size()));
    pipe.setComplete(true);
    file.setVersion(Versions::V0300);
    root = new ChunkStream(&file);
    uint8_t header[8];
    root->readBytes(header, 8);
    record = new ChunkStream(root);
  }
  ~ArchiveFixture() {
    delete record;
    delete root;
  }

  // How many decoded bytes the packed file has handed out.
  int32_t sourcePosition() const { return file.position(); }

  MemoryPipe pipe;
  PackedFile file;
  ChunkStream* root;
  ChunkStream* record;
};

class LzCodecArchiveTest : public ::testing::TestWithParam<std::tuple<int32_t, int32_t>> {};

TEST_P(LzCodecArchiveTest, TakesWhatAByteAtATimeReaderTakes) {
  std::mt19937 random(11);
  Bytes mixed = mixedBytes(30000, random);
  Bytes packed = pack(mixed, LzMode::Fast);
  ASSERT_GT(packed.size(), 3u * PackedFile::kBufferSize);
  // The whole body; cut by the bound; the archive ending inside the body.
  int32_t size = static_cast<int32_t>(packed.size());
  int32_t bound = std::get<0>(GetParam()) == 1 ? size - 5000 : size;
  Bytes stored = std::get<0>(GetParam()) == 2 ? Bytes(packed.begin(), packed.end() - 5000) : packed;
  size_t padding = std::get<0>(GetParam()) == 2 ? 0 : 64;
  int32_t piece = std::get<1>(GetParam());
  ArchiveFixture expected(stored, bound, padding);
  ArchiveFixture actual(stored, bound, padding);
  ASSERT_NO_FATAL_FAILURE(expectSameReads(expected, actual, piece, 1000000));
  const int32_t endError[3] = {0, 1, -1};  // ends with its token, at the bound, where the archive ends
  EXPECT_EQ(actual.record->error(), endError[std::get<0>(GetParam())]);
}

INSTANTIATE_TEST_SUITE_P(Bodies, LzCodecArchiveTest,
                         ::testing::Combine(::testing::Values(0, 1, 2), ::testing::Values(1, 40, 4096)));

// Reads of every size in one body: short ones go straight into the buffer, the middle sizes through the codec's
// staging block (which is laid out again from the window after a straight read, and shifted when it fills up), long
// ones straight again; matches reach across every kind of seam between them.
TEST(LzCodecArchiveTest, ReadsOfMixedSizesTakeWhatAByteAtATimeReaderTakes) {
  std::mt19937 random(23);
  Bytes packed = pack(mixedBytes(120000, random), LzMode::Optimal);
  const std::vector<int32_t> pieces = {4096, 700, 1, LzCodec::kStagedBelow - 1, 9000, LzCodec::kStagedFrom,
                                       40, 20000, LzCodec::kStagedFrom - 1, 15000, 3, LzCodec::kStagedBelow};
  ArchiveFixture expected(packed, static_cast<int32_t>(packed.size()), 64);
  ArchiveFixture actual(packed, static_cast<int32_t>(packed.size()), 64);
  ASSERT_NO_FATAL_FAILURE(expectSameReads(expected, actual, pieces, 1000000));
  EXPECT_EQ(actual.record->error(), 0);
}

// --- Encoding ----------------------------------------------------------------------------------------------------

class LzCodecEncodeTest : public ::testing::TestWithParam<LzMode> {};

TEST_P(LzCodecEncodeTest, PacksTheExamplesByteForByte) {
  EXPECT_EQ(hex(pack(bytesOf("abc"), GetParam())), hex(kAbc));
  EXPECT_EQ(hex(pack(bytesOf("abcabcabc"), GetParam())), hex(kAbcTimesThree));
}

TEST_P(LzCodecEncodeTest, AnEmptyBodyIsTheEndTokenAlone) {
  EXPECT_EQ(pack({}, GetParam()), (Bytes{0x00, 0x00}));
}

TEST_P(LzCodecEncodeTest, PackedBodiesDecodeThroughTheCodec) {
  uint32_t seed = std::random_device()();
  std::mt19937 random(seed);
  for (int round = 0; round < 6; ++round) {
    Bytes data(1 + random() % 30000);
    uint32_t alphabet = 1 + random() % 40;
    for (uint8_t& b : data) b = static_cast<uint8_t>(random() % alphabet);
    Bytes packed = pack(data, GetParam());
    RecordFixture fixture(packed);
    LzCodec codec(fixture.record);
    int32_t piece = 1 + static_cast<int32_t>(random() % 5000);
    ASSERT_EQ(readAll(codec, piece), data) << "seed " << seed << " piece " << piece;
    EXPECT_EQ(fixture.record->streamPosition(), static_cast<int32_t>(packed.size())) << "seed " << seed;
    EXPECT_EQ(fixture.record->error(), 0) << "seed " << seed;
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, LzCodecEncodeTest, ::testing::Values(LzMode::Optimal, LzMode::Fast),
                         [](const ::testing::TestParamInfo<LzMode>& info) {
                           return std::string(info.param == LzMode::Optimal ? "Optimal" : "Fast");
                         });

TEST(LzCodecEncodeTest, ANegativeLengthPacksNothing) {
  LzCodec codec(nullptr);
  int32_t length = 7;
  uint8_t* packed = reinterpret_cast<uint8_t*>(&length);
  uint8_t data[4] = {};
  EXPECT_FALSE(codec.encode(-1, data, &length, &packed));
  EXPECT_EQ(packed, nullptr);
  EXPECT_EQ(length, 0);
}

TEST(LzCodecEncodeTest, EncodingTwiceGivesTheSameBytesAndResetsTheDecoder) {
  RecordFixture fixture(kAbc, 6);
  LzCodec codec(fixture.record, LzMode::Fast);
  uint8_t out[2];
  ASSERT_EQ(codec.read(out, 2), 2);  // half way through the body
  Bytes data = bytesOf("a body, a body, a body to pack twice");
  int32_t first = 0, second = 0;
  uint8_t* a = nullptr;
  uint8_t* b = nullptr;
  ASSERT_TRUE(codec.encode(static_cast<int32_t>(data.size()), data.data(), &first, &a));
  ASSERT_TRUE(codec.encode(static_cast<int32_t>(data.size()), data.data(), &second, &b));
  EXPECT_EQ(Bytes(a, a + first), Bytes(b, b + second));
  EXPECT_EQ(codec.decoderState().lzState, 0u);
  EXPECT_EQ(codec.decoderState().windowPos, 1);
  free(a);
  free(b);
}

// --- The benchmark corpus ---------------------------------------------------------------------------------------

// The payload-like files named in bench/corpus.list, read where Debian installed them; absent ones are skipped.
std::vector<std::pair<std::string, Bytes>> corpusFiles() {
  std::vector<std::pair<std::string, Bytes>> files;
  std::string list = __FILE__;
  list = list.substr(0, list.rfind("streams")) + "bench/corpus.list";
  FILE* names = fopen(list.c_str(), "r");
  if (names == nullptr) return files;
  char line[4096];
  while (fgets(line, sizeof line, names) != nullptr) {
    char sum[80], path[3000];
    long size = 0;
    if (sscanf(line, "%79s %ld %2999s", sum, &size, path) != 3) continue;
    FILE* file = fopen(path, "rb");
    if (file == nullptr) continue;
    Bytes data(static_cast<size_t>(size));
    size_t got = fread(data.data(), 1, data.size(), file);
    fclose(file);
    if (got == data.size()) files.emplace_back(path, std::move(data));
  }
  fclose(names);
  return files;
}

TEST(LzCodecCorpusTest, BothModesRoundTripTheCorpusAndFastStaysWithinThreePercent) {
  std::vector<std::pair<std::string, Bytes>> files = corpusFiles();
  if (files.empty()) GTEST_SKIP() << "none of the files of bench/corpus.list is installed here";
  size_t total[2] = {0, 0};
  for (const auto& file : files) {
    for (LzMode mode : {LzMode::Optimal, LzMode::Fast}) {
      Bytes packed = pack(file.second, mode);
      total[mode == LzMode::Optimal ? 0 : 1] += packed.size();
      RecordFixture fixture(packed);
      LzCodec codec(fixture.record);
      ASSERT_TRUE(readAll(codec, 65536) == file.second) << file.first << " mode " << static_cast<int>(mode);
      EXPECT_EQ(fixture.record->streamPosition(), static_cast<int32_t>(packed.size())) << file.first;
    }
  }
  EXPECT_LE(static_cast<double>(total[1]), 1.03 * static_cast<double>(total[0]));
}

}  // namespace
