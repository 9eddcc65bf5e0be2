#include "shell/checksum_chunk.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chunks/chunk_document.h"
#include "chunks/chunk_type_registry.h"
#include "shell/crc32.h"
#include "shell/file_chunk.h"
#include "streams/chunk_stream.h"
#include "tests/support/test_chunk_body.h"

namespace {

using chunk_body::Bytes;
using chunk_body::bodyOf;
using chunk_body::put32;
using chunk_body::readInto;

// The caller owns the chunk: it either deletes it or appends it to a document. A null `name` gives
// a member without a name.
FileChunk* member(const char* name, const std::string& contents) {
  auto* chunk = new FileChunk;
  EXPECT_TRUE(chunk->setName(name));
  EXPECT_TRUE(chunk->setContents(reinterpret_cast<const uint8_t*>(contents.data()),
                                 static_cast<int32_t>(contents.size())));
  return chunk;
}

TEST(ChecksumChunkType, IsRegisteredUnderItsOwnTagAndStored) {
  ChecksumChunk record;
  EXPECT_EQ(record.tag(), ChecksumChunk::kTag);
  EXPECT_FALSE(record.isA(Tags::File));
  EXPECT_EQ(record.packingType(), 0);
  Chunk* made = ChunkTypeRegistry::create(ChecksumChunk::kTag);
  ASSERT_NE(made, nullptr);
  EXPECT_NE(dynamic_cast<ChecksumChunk*>(made), nullptr);
  delete made;
}

// The byte layout, as another writer would produce it.
TEST(ChecksumChunkLayout, CountEntriesThenItsOwnCrc) {
  FileChunk a;
  a.setName("ab");
  const uint8_t abc[] = {'a', 'b', 'c'};
  a.setContents(abc, 3);
  FileChunk anonymous;
  anonymous.setContents(abc, 0);
  ChecksumChunk record;
  ASSERT_TRUE(record.addMember(a));
  ASSERT_TRUE(record.addMember(anonymous));
  Bytes expected;
  put32(expected, 2);
  put32(expected, 2);
  expected.push_back('a');
  expected.push_back('b');
  put32(expected, 3);
  put32(expected, 0x352441C2u);  // CRC-32 of "abc"
  put32(expected, 0);
  put32(expected, 0);
  put32(expected, 0);
  // The checksum is computed before put32 appends it, so it covers the 30 bytes already there: 4
  // for the count, 14 for "ab" and 12 for the unnamed, empty member, whose name length, size and
  // CRC-32 are all 0.
  put32(expected, Crc32::of(expected.data(), expected.size()));
  EXPECT_EQ(bodyOf(record), expected);
  EXPECT_EQ(record.bodySize(), static_cast<int32_t>(expected.size()));
}

TEST(ChecksumChunkRead, ARecordReadsBackWholeWithEveryEntry) {
  FileChunk* a = member("viewer.txt", "text");
  FileChunk* b = member(nullptr, "");
  ChecksumChunk written;
  written.addMember(*a);
  written.addMember(*b);
  ChecksumChunk read;
  readInto(read, bodyOf(written));
  EXPECT_TRUE(read.intact());
  ASSERT_EQ(read.entryCount(), 2);
  EXPECT_STREQ(read.entry(0).name, "viewer.txt");
  EXPECT_EQ(read.entry(0).size, 4);
  EXPECT_EQ(read.entry(0).crc, a->contentCrc());
  EXPECT_EQ(read.entry(1).name, nullptr);
  EXPECT_EQ(read.entry(1).size, 0);
  delete a;
  delete b;
}

// Any one changed byte and any cut of the body: the record knows it is damaged.
TEST(ChecksumChunkRead, EveryChangedByteAndEveryCutIsSeen) {
  ChecksumChunk written;
  for (const char* name : {"NPTorvixP.dll", "NNTorvix.jar", "x"}) {
    FileChunk* m = member(name, std::string(name) + " contents");
    written.addMember(*m);
    delete m;
  }
  const Bytes body = bodyOf(written);
  for (size_t i = 0; i < body.size(); ++i) {
    // Each value is non-zero, so the XOR really changes the byte: its lowest bit, its highest bit
    // or all eight.
    for (uint8_t flip : {0x01, 0x80, 0xFF}) {
      Bytes changed = body;
      changed[i] ^= flip;
      ChecksumChunk read;
      readInto(read, changed);
      EXPECT_FALSE(read.intact()) << "byte " << i << " ^ " << int(flip);
    }
  }
  // A cut of 0 leaves an empty body, which must not pass for an intact record without entries. The
  // uncut body is left out because it is intact.
  for (size_t cut = 0; cut < body.size(); ++cut) {
    ChecksumChunk read;
    readInto(read, Bytes(body.begin(), body.begin() + static_cast<std::ptrdiff_t>(cut)));
    EXPECT_FALSE(read.intact()) << "cut at " << cut;
  }
}

TEST(ChecksumChunkRead, AHugeCountOrNameLengthAllocatesNothingForIt) {
  // Read as int32_t, the first value is the largest count and the second is negative. No bytes
  // follow either, so the reader must refuse both without trusting the field.
  for (uint32_t field : {0x7FFFFFFFu, 0x80000000u}) {
    Bytes body;
    put32(body, field);
    ChecksumChunk read;
    readInto(read, body);
    EXPECT_FALSE(read.intact());
    EXPECT_EQ(read.entryCount(), 0);
  }
  Bytes body;
  put32(body, 1);
  // The length is above kMaxName and above the single name byte that follows, so the one announced
  // entry must not be kept.
  put32(body, 0x7FFFFFF0u);
  body.push_back('n');
  ChecksumChunk read;
  readInto(read, body);
  EXPECT_FALSE(read.intact());
  EXPECT_EQ(read.entryCount(), 0);
}

struct JudgeCase {
  const char* label;
  bool cut;            // the member's body ended early
  bool recordPresent;  // the archive has a checksum record
  bool recordIntact;
  bool listed;
  int32_t sizeDelta;  // entry's size minus the member's
  bool crcMatches;
  ChecksumChunk::Verdict verdict;
};

class ChecksumChunkJudge : public ::testing::TestWithParam<JudgeCase> {};

TEST_P(ChecksumChunkJudge, GivesTheVerdict) {
  const JudgeCase& c = GetParam();
  Bytes body;
  put32(body, 5);
  put32(body, 1);
  body.push_back('m');
  for (uint8_t b : {'h', 'e', 'l', 'l', 'o'}) body.push_back(b);
  // The size field still says 5 while only "hel" remains, which is what makes the member CutShort.
  if (c.cut) body.resize(body.size() - 2);
  FileChunk m;
  readInto(m, body);
  ChecksumChunk record;
  Bytes recordBody;
  put32(recordBody, 1);
  put32(recordBody, 1);
  recordBody.push_back('m');
  put32(recordBody, static_cast<uint32_t>(5 + c.sizeDelta));
  put32(recordBody, c.crcMatches ? Crc32::of("hello", 5) : 0x12345678u);
  // Flipping one bit of the stored checksum damages the record but leaves its entry readable, so
  // entry(0) can still be handed to judge.
  put32(recordBody, Crc32::of(recordBody.data(), recordBody.size()) ^ (c.recordIntact ? 0u : 1u));
  readInto(record, recordBody);
  ASSERT_EQ(record.intact(), c.recordIntact);
  const ChecksumChunk::Entry* entry = c.listed ? &record.entry(0) : nullptr;
  const ChecksumChunk::Verdict verdict = ChecksumChunk::judge(m, c.recordPresent ? &record : nullptr, entry);
  EXPECT_EQ(verdict, c.verdict);
  EXPECT_EQ(ChecksumChunk::isDamaged(verdict),
            c.verdict != ChecksumChunk::Verdict::Whole && c.verdict != ChecksumChunk::Verdict::Unchecked);
}

using V = ChecksumChunk::Verdict;
INSTANTIATE_TEST_SUITE_P(
    Cases, ChecksumChunkJudge,
    ::testing::Values(JudgeCase{"Whole", false, true, true, true, 0, true, V::Whole},
                      JudgeCase{"NoRecord", false, false, false, false, 0, true, V::Unchecked},
                      JudgeCase{"NoRecordCut", true, false, false, false, 0, true, V::CutShort},
                      JudgeCase{"CutBeforeEverything", true, true, true, true, 0, true, V::CutShort},
                      JudgeCase{"Unlisted", false, true, true, false, 0, true, V::Unlisted},
                      JudgeCase{"UnlistedInADamagedRecord", false, true, false, false, 0, true, V::Unconfirmed},
                      JudgeCase{"ConfirmedByADamagedRecord", false, true, false, true, 0, true, V::Whole},
                      JudgeCase{"SizeDiffers", false, true, true, true, 1, true, V::SizeDiffers},
                      JudgeCase{"ContentsDiffer", false, true, true, true, 0, false, V::ContentsDiffer}),
    [](const ::testing::TestParamInfo<JudgeCase>& info) { return info.param.label; });

}  // namespace
