/*
 * Checks how a file member reads, writes and judges its body, by comparing it with hand-written
 * bytes, with a second member read another way, or with itself after a save and load. Bodies are
 * built as byte vectors and fed through in-memory streams; the archive test alone goes through a
 * temporary file. The parameterised suites run one body table through one or two tests, so a new
 * row reaches each test of its suite. Keeping and checking members, read whole or in pieces, have
 * to end with the same verdict on the same bytes.
 */
#include "shell/file_chunk.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "chunks/chunk_document.h"
#include "chunks/chunk_type_registry.h"
#include "shell/crc32.h"
#include "streams/chunk_stream.h"
#include "streams/memory_pipe.h"
#include "tests/support/test_bytes.h"
#include "tests/support/test_chunk_body.h"

namespace {

using chunk_body::Bytes;
using chunk_body::bodyOf;
using chunk_body::put32;
using chunk_body::readInto;
using test_bytes::wordAt;

// The chunk comes from the factory that file_chunk.cpp registers during static initialisation, so
// this also shows that the registration took place. The size starts at -1 so that the 0 found
// afterwards must have been written by contents().
TEST(FileChunkType, IsRegisteredAsBinWithLzPacking) {
  Chunk* chunk = ChunkTypeRegistry::create(Tags::File);
  ASSERT_NE(chunk, nullptr);
  EXPECT_TRUE(chunk->isA(Tags::File));
  EXPECT_TRUE(chunk->isA(Tags::Container));
  EXPECT_EQ(chunk->packingType(), 1);
  FileChunk* file = static_cast<FileChunk*>(chunk);
  EXPECT_EQ(file->name(), nullptr);
  int32_t size = -1;
  EXPECT_EQ(file->contents(&size), nullptr);
  EXPECT_EQ(size, 0);
  delete chunk;
}

// The expected bytes are the size word, the name length word, the name and the contents, with both
// words little-endian. "Named" thus takes 8 + 5 + 3 = 16 bytes.
struct LayoutCase {
  const char* label;
  const char* name;  // null: absent
  Bytes contents;
  Bytes expected;
};

class FileChunkLayout : public ::testing::TestWithParam<LayoutCase> {};

// Goes both ways: the setters fill a member whose written body must match byte for byte, then a
// fresh member reads that body back. An empty vector may hand setContents a null pointer, which it
// accepts because the count is 0.
TEST_P(FileChunkLayout, BodyIsSizeNameAndContents) {
  const LayoutCase& c = GetParam();
  FileChunk chunk;
  ASSERT_TRUE(chunk.setName(c.name));
  ASSERT_TRUE(chunk.setContents(c.contents.data(), static_cast<int32_t>(c.contents.size())));
  Bytes body = bodyOf(chunk);
  EXPECT_EQ(body, c.expected);
  size_t nameLength = c.name != nullptr ? std::strlen(c.name) : 0;
  // bodySize() works out its answer from the fields without writing, so it is held against both
  // the formula and the length that writeBody really produced.
  EXPECT_EQ(chunk.bodySize(), static_cast<int32_t>(8 + nameLength + c.contents.size()));
  EXPECT_EQ(chunk.bodySize(), static_cast<int32_t>(body.size()));

  FileChunk back;
  readInto(back, body);
  if (nameLength == 0) {
    EXPECT_EQ(back.name(), nullptr);  // an empty name reads back absent
  } else {
    EXPECT_STREQ(back.name(), c.name);
  }
  int32_t size = -1;
  const uint8_t* contents = back.contents(&size);
  ASSERT_NE(contents, nullptr);  // a member of size 0 still has a block
  EXPECT_EQ(Bytes(contents, contents + size), c.contents);
  EXPECT_TRUE(back.contentsComplete());
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, FileChunkLayout,
    ::testing::Values(LayoutCase{"Named", "a.txt", {7, 8, 9}, {3, 0, 0, 0, 5, 0, 0, 0, 'a', '.', 't', 'x', 't', 7, 8, 9}},
                      LayoutCase{"AbsentName", nullptr, {1, 2}, {2, 0, 0, 0, 0, 0, 0, 0, 1, 2}},
                      LayoutCase{"EmptyName", "", {1}, {1, 0, 0, 0, 0, 0, 0, 0, 1}},
                      LayoutCase{"EmptyContents", "e", {}, {0, 0, 0, 0, 1, 0, 0, 0, 'e'}},
                      LayoutCase{"Nothing", nullptr, {}, {0, 0, 0, 0, 0, 0, 0, 0}}),
    [](const ::testing::TestParamInfo<LayoutCase>& info) { return info.param.label; });

// A body that ends before its size field's count: the member keeps the bytes that arrived, no more, and says it is
// incomplete; the claim alone never sizes the block (a claim of 100 MiB over two bytes holds two bytes).
struct CutCase {
  const char* label;
  uint32_t claimed;
  Bytes arrived;
};

class FileChunkCut : public ::testing::TestWithParam<CutCase> {};

// With 6 bytes claimed and 2 arrived, the first read comes back short, which ends the loop; the
// block is then cut down to 2 bytes while the size field stays 6. When nothing arrives the pointer
// is still not null, because the block is allocated before the first read.
TEST_P(FileChunkCut, KeepsWhatArrivedAndTheClaim) {
  const CutCase& c = GetParam();
  Bytes body;
  put32(body, c.claimed);
  put32(body, 1);
  body.push_back('x');
  body.insert(body.end(), c.arrived.begin(), c.arrived.end());
  FileChunk chunk;
  readInto(chunk, body);
  EXPECT_STREQ(chunk.name(), "x");
  int32_t size = -1;
  const uint8_t* contents = chunk.contents(&size);
  ASSERT_NE(contents, nullptr);
  EXPECT_EQ(Bytes(contents, contents + size), c.arrived);
  EXPECT_EQ(chunk.heldSize(), static_cast<int32_t>(c.arrived.size()));
  EXPECT_EQ(chunk.contentSize(), static_cast<int32_t>(c.claimed));
  EXPECT_FALSE(chunk.contentsComplete());
  // The sum covers only the bytes that arrived. With none, the member's CRC-32 is still the 0 that
  // readHead set, which is also the CRC-32 of no bytes.
  EXPECT_EQ(chunk.contentCrc(), Crc32::of(c.arrived.data(), c.arrived.size()));
  // Written again, the member is what it holds.
  EXPECT_EQ(chunk.bodySize(), 8 + 1 + static_cast<int32_t>(c.arrived.size()));
}

// Byte i is (7i + 1) modulo 256, so the run begins 1, 8, 15. As 7 is odd, 256 bytes in a row are
// all different, and a shift of fewer than 256 places shows up in a comparison.
Bytes counting(size_t n) {
  Bytes bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 1);
  return bytes;
}

// The last two rows sit around the 65536-byte piece. 196625 bytes make three full reads and a
// short one of 17, with the block growing on the way; 65535 bytes make the very first read one
// byte short of the claim.
INSTANTIATE_TEST_SUITE_P(
    Claims, FileChunkCut,
    ::testing::Values(CutCase{"ShortBody", 6, {0xAB, 0xCD}}, CutCase{"NothingArrived", 6, {}},
                      CutCase{"FarBeyondTheData", 100u << 20, {1, 2}},
                      CutCase{"AcrossSeveralPieces", 1u << 20, counting((1 << 16) * 3 + 17)},
                      CutCase{"OneShortOfAPiece", 1u << 16, counting((1 << 16) - 1)}),
    [](const ::testing::TestParamInfo<CutCase>& info) { return info.param.label; });

// The 327683 bytes are read as five pieces of 65536 and one of 3. That holds whether the block has
// its full size from the start, because the stream already holds everything, or grows to it by
// doubling with the size field as its limit.
TEST(FileChunkRead, AWholeBodyOfManyPiecesIsHeldExactlyWithItsCrc) {
  const Bytes contents = counting((1 << 16) * 5 + 3);
  Bytes body;
  put32(body, static_cast<uint32_t>(contents.size()));
  put32(body, 0);
  body.insert(body.end(), contents.begin(), contents.end());
  FileChunk chunk;
  readInto(chunk, body);
  int32_t size = 0;
  const uint8_t* held = chunk.contents(&size);
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(Bytes(held, held + size), contents);
  EXPECT_TRUE(chunk.contentsComplete());
  EXPECT_EQ(chunk.contentCrc(), Crc32::of(contents.data(), contents.size()));
}

// In this version no length word stands before the name: its characters follow the size field
// directly and end at the zero byte, so the contents 5, 6 begin right after it.
TEST(FileChunkRead, TheLegacyNameIsZeroTerminated) {
  Bytes body;
  put32(body, 2);
  for (char c : std::string("old.txt")) body.push_back(static_cast<uint8_t>(c));
  body.push_back(0);
  body.push_back(5);
  body.push_back(6);
  FileChunk chunk;
  readInto(chunk, body, Versions::V0100);
  EXPECT_STREQ(chunk.name(), "old.txt");
  int32_t size = 0;
  const uint8_t* contents = chunk.contents(&size);
  ASSERT_EQ(size, 2);
  EXPECT_EQ(Bytes(contents, contents + size), (Bytes{5, 6}));
  EXPECT_TRUE(chunk.contentsComplete());
  // Written again, the name takes the length form whatever version it came from.
  Bytes written = bodyOf(chunk);
  EXPECT_EQ(written, (Bytes{2, 0, 0, 0, 7, 0, 0, 0, 'o', 'l', 'd', '.', 't', 'x', 't', 5, 6}));
}

// The size word is -16 as a signed number, so readBody stops after the name and allocates no
// block. Without a block the writer puts a count of 0 in the size field rather than the -16, which
// gives 8 + 1 = 9 bytes.
TEST(FileChunkRead, ANegativeSizeLeavesTheMemberAbsentAndItIsWrittenEmpty) {
  Bytes body;
  put32(body, 0xFFFFFFF0u);
  put32(body, 1);
  body.push_back('n');
  FileChunk chunk;
  readInto(chunk, body);
  int32_t size = -1;
  EXPECT_EQ(chunk.contents(&size), nullptr);
  EXPECT_EQ(size, 0);
  EXPECT_EQ(bodyOf(chunk), (Bytes{0, 0, 0, 0, 1, 0, 0, 0, 'n'}));
  EXPECT_EQ(chunk.bodySize(), 9);
  EXPECT_FALSE(chunk.contentsComplete());
  // Contents set afterwards are whole again.
  ASSERT_TRUE(chunk.setContents(nullptr, 0));
  EXPECT_TRUE(chunk.contentsComplete());
}

// With a size of 0 the read still allocates one byte, so the contents pointer is not null although
// the count is 0.
TEST(FileChunkRead, AnEmptyStreamGivesAnEmptyUnnamedMember) {
  FileChunk chunk;
  readInto(chunk, {});
  EXPECT_EQ(chunk.name(), nullptr);
  int32_t size = -1;
  EXPECT_NE(chunk.contents(&size), nullptr);
  EXPECT_EQ(size, 0);
  EXPECT_TRUE(chunk.contentsComplete());  // a size of 0 needs no bytes
}

// The name claims four characters and one arrives, which leaves nothing for the two content bytes
// the size field asks for.
TEST(FileChunkRead, ANameCutShortLeavesTheContentsIncomplete) {
  Bytes body;
  put32(body, 2);
  put32(body, 4);
  body.push_back('a');
  FileChunk chunk;
  readInto(chunk, body);
  EXPECT_FALSE(chunk.contentsComplete());
}

// A member that only checks its contents reads the same bytes the same way as one that keeps them: the same
// size, name, held count, completeness and CRC-32, and its stream ends up at the same place with the same error
// word; it holds no contents and writes none back.
struct CheckedCase {
  const char* label;
  Bytes body;
};

// Two tests share this fixture, so each body is read both whole and in pieces.
class FileChunkChecked : public ::testing::TestWithParam<CheckedCase> {};

// What a read did to its stream: where it stopped and the error word it left. Two members that
// agree in their fields could still differ here.
struct ReadOutcome {
  int32_t position;
  int32_t error;
};

// Puts a 4-byte length in front of the body, then reads through a nested stream opened over the
// root. The member is passed by reference because its fields are compared after the streams are
// gone.
ReadOutcome readThrough(FileChunk& chunk, const Bytes& body) {
  int32_t length = static_cast<int32_t>(body.size());
  SegmentedBuffer framed;
  framed.append(&length, 4);
  // An empty body leaves just the length word 0 in the buffer; its data pointer may be null, so it
  // is not appended.
  if (!body.empty()) framed.append(body.data(), length);
  ChunkStream framedRoot(&framed, false);
  // Bounded like a record's body, so running past the end sets the error word as it would in an archive.
  ChunkStream record(&framedRoot);
  EXPECT_TRUE(chunk.readBody(&record));
  return {record.streamPosition(), record.error()};
}

// The size is a parameter of its own, apart from the contents, so that a body can claim more bytes
// than it carries or a negative count.
Bytes fileBody(uint32_t size, const char* name, const Bytes& contents) {
  Bytes body;
  put32(body, size);
  put32(body, static_cast<uint32_t>(std::strlen(name)));
  body.insert(body.end(), name, name + std::strlen(name));
  body.insert(body.end(), contents.begin(), contents.end());
  return body;
}

// What a checking member tells of its body is what `other` tells: name, size field, held count, completeness and
// CRC-32; and it never ran out of memory.
void expectSameVerdict(const FileChunk& checked, const FileChunk& other) {
  if (other.name() == nullptr) {
    EXPECT_EQ(checked.name(), nullptr);
  } else {
    EXPECT_STREQ(checked.name(), other.name());
  }
  EXPECT_EQ(checked.contentSize(), other.contentSize());
  EXPECT_EQ(checked.heldSize(), other.heldSize());
  EXPECT_EQ(checked.contentsComplete(), other.contentsComplete());
  EXPECT_EQ(checked.contentCrc(), other.contentCrc());
  EXPECT_FALSE(checked.outOfMemory());
}

// Both members ask for at most 65536 bytes at a time and stop at the first short read, which is
// why position and error word have to agree even for bodies cut short.
TEST_P(FileChunkChecked, ReadsLikeAKeepingMemberAndHoldsNothing) {
  const Bytes& body = GetParam().body;
  FileChunk kept;
  FileChunk checked(false);
  ReadOutcome keptRead = readThrough(kept, body);
  ReadOutcome checkedRead = readThrough(checked, body);
  EXPECT_EQ(checkedRead.position, keptRead.position);
  EXPECT_EQ(checkedRead.error, keptRead.error);
  expectSameVerdict(checked, kept);
  int32_t size = -1;
  EXPECT_EQ(checked.contents(&size), nullptr);
  Bytes written = bodyOf(checked);
  EXPECT_EQ(checked.bodySize(), static_cast<int32_t>(written.size()));
  // The size word written is 0 even where the size field read was 3, since writeBody counts the
  // contents held in memory and a checking member has none.
  EXPECT_EQ(Bytes(written.begin(), written.begin() + 4), (Bytes{0, 0, 0, 0}));
}

// Taken in pieces as its bytes arrive, a member ends as one that reads the whole body at its turn (one that keeps
// its contents with the same contents); once its size field and name are in, the stream holds none of the contents'
// bytes.
TEST_P(FileChunkChecked, TakenInPiecesEndsAsAWholeReadAndHoldsNothing) {
  const Bytes& body = GetParam().body;
  // Where the contents start when the head can arrive whole, and the size field's count.
  int64_t headBytes = -1;
  int64_t claimed = 0;
  // headBytes stays -1, which turns off the check on the stream, when the head cannot arrive whole
  // or the size is negative. For "Whole" it is 8 + 1 = 9 with 3 claimed; for "NameCutShort" the
  // head would need 12 bytes and only 9 exist.
  if (body.size() >= 8) {
    int32_t length = static_cast<int32_t>(wordAt(body, 4));
    claimed = static_cast<int32_t>(wordAt(body, 0));
    if (length >= 0 && 8 + static_cast<int64_t>(length) <= static_cast<int64_t>(body.size()) && claimed >= 0) {
      headBytes = 8 + length;
    }
  }
  for (bool keep : {false, true}) {
    FileChunk whole(keep);
    readThrough(whole, body);
    // Single bytes make the head wait over many calls until its last character is in. An arrival
    // of 70000 bytes can bring more contents than the first 65536-byte block takes, so a keeping
    // member has to grow it within one call.
    for (size_t pieceBytes : {size_t{1}, size_t{5}, size_t{4096}, size_t{70000}}) {
      SCOPED_TRACE(std::to_string(pieceBytes) + (keep ? " bytes a piece, kept" : " bytes a piece, checked"));
      FileChunk pieces(keep);
      // A keeping member declines pieces here, yet the loop hands them to it all the same:
      // takeBodyPiece does not look at that answer, and a derived class may choose to take them.
      EXPECT_EQ(pieces.takesBodyPieces(), !keep);
      SegmentedBuffer arrived;
      ChunkStream reader(&arrived, false);
      for (size_t sent = 0; sent < body.size();) {
        size_t n = body.size() - sent < pieceBytes ? body.size() - sent : pieceBytes;
        arrived.append(body.data() + sent, static_cast<int32_t>(n));
        sent += n;
        pieces.takeBodyPiece(&reader);
        if (headBytes >= 0 && static_cast<int64_t>(sent) >= headBytes) {
          // Only bytes past the claimed contents may stay in the stream. After 10 of the 12 bytes
          // of "Whole" this is 10 - 9 - 3 = -2, so nothing may be held.
          int64_t beyond = static_cast<int64_t>(sent) - headBytes - claimed;
          EXPECT_EQ(reader.heldAhead(), beyond > 0 ? beyond : 0) << "after " << sent << " bytes";
        }
      }
      // If the head was never taken, as with an empty body or a name cut short, this falls back to
      // readBody on the bytes still waiting in the stream.
      EXPECT_TRUE(pieces.finishBodyPieces(&reader));
      expectSameVerdict(pieces, whole);
      int32_t wholeCount = -1;
      int32_t piecesCount = -1;
      const uint8_t* wholeContents = whole.contents(&wholeCount);
      const uint8_t* piecesContents = pieces.contents(&piecesCount);
      ASSERT_EQ(piecesContents == nullptr, wholeContents == nullptr);
      ASSERT_EQ(piecesCount, wholeCount);
      if (piecesContents != nullptr) {
        EXPECT_EQ(Bytes(piecesContents, piecesContents + piecesCount), Bytes(wholeContents, wholeContents + wholeCount));
      }
    }
  }
}

// Only a member that checks takes pieces: one that keeps its contents reads them whole at its turn.
TEST(FileChunkPieces, OnlyACheckingMemberTakesThem) {
  EXPECT_FALSE(FileChunk().takesBodyPieces());
  EXPECT_TRUE(FileChunk(false).takesBodyPieces());
}

// The sizes lie on and around the 65536-byte piece: 131077 bytes need two full reads and one of 5,
// 65536 exactly one, and the 65545 of "CutAcrossPieces" end in a short read of 9.
INSTANTIATE_TEST_SUITE_P(
    Bodies, FileChunkChecked,
    ::testing::Values(CheckedCase{"Whole", fileBody(3, "a", {7, 8, 9})},
                      CheckedCase{"WholeAcrossPieces",
                                  fileBody((1 << 16) * 2 + 5, "big", counting((1 << 16) * 2 + 5))},
                      CheckedCase{"ExactlyOnePiece", fileBody(1 << 16, "p", counting(1 << 16))},
                      CheckedCase{"Empty", fileBody(0, "e", {})},
                      CheckedCase{"CutInTheFirstPiece", fileBody(6, "c", {1, 2})},
                      CheckedCase{"CutAcrossPieces", fileBody(1u << 20, "c", counting((1 << 16) + 9))},
                      CheckedCase{"NegativeSize", fileBody(0xFFFFFFF0u, "n", {1, 2, 3})},
                      CheckedCase{"NameCutShort", Bytes{2, 0, 0, 0, 4, 0, 0, 0, 'a'}},
                      CheckedCase{"NoBody", Bytes{}}),
    [](const ::testing::TestParamInfo<CheckedCase>& info) { return info.param.label; });

// Both setters make their new copy before they free the old one, and setContents refuses bad
// arguments before it touches a field, so the size is still 3 after the two refusals.
TEST(FileChunkSetters, RefuseBadContentsAndKeepWhatWasThere) {
  FileChunk chunk;
  const uint8_t bytes[] = {1, 2, 3};
  ASSERT_TRUE(chunk.setContents(bytes, 3));
  EXPECT_FALSE(chunk.setContents(bytes, -1));
  EXPECT_FALSE(chunk.setContents(nullptr, 2));
  EXPECT_EQ(chunk.contentSize(), 3);
  ASSERT_TRUE(chunk.setName("first"));
  ASSERT_TRUE(chunk.setName("second"));
  EXPECT_STREQ(chunk.name(), "second");
  ASSERT_TRUE(chunk.setName(nullptr));
  EXPECT_EQ(chunk.name(), nullptr);
}

TEST(FileChunkArchive, MembersSurviveASaveAndLoadPackedWithEachType) {
  for (uint8_t packing : {0, 1, 2}) {
    SCOPED_TRACE(static_cast<int>(packing));
    ChunkDocument document;
    Bytes contents(30000);
    // Each stretch of 251 bytes starts with 100 zeros followed by 151 changing values, so the
    // packers meet both long runs and varied data.
    for (size_t i = 0; i < contents.size(); ++i) contents[i] = static_cast<uint8_t>(i % 251 < 100 ? 0 : i);
    const char* names[] = {"viewer.txt", nullptr, "IETorvDate"};
    for (const char* name : names) {
      FileChunk* member = new FileChunk;
      member->setName(name);
      // The unnamed member is also the empty one, so one record covers an absent name and contents
      // of size 0 together.
      member->setContents(contents.data(), name == nullptr ? 0 : static_cast<int32_t>(contents.size()));
      member->setPacking(packing);
      document.appendChildren(member);
    }
    std::string path = ::testing::TempDir() + "file_chunk_test.bin";
    ASSERT_TRUE(document.saveToFile(path.c_str(), ChunkDocument::SaveOptions(), 9));
    Bytes archive;
    FILE* file = std::fopen(path.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    uint8_t block[4096];
    size_t got;
    while ((got = std::fread(block, 1, sizeof block, file)) > 0) archive.insert(archive.end(), block, block + got);
    std::fclose(file);
    std::remove(path.c_str());

    MemoryPipe pipe;
    pipe.append(archive.data(), static_cast<int32_t>(archive.size()));
    // The whole archive is in the pipe, so it is marked complete before the document opens it, in
    // the same order as InstallArchive::openBytes.
    pipe.setComplete(true);
    ChunkDocument loaded;
    ASSERT_EQ(loaded.open(&pipe, Versions::V0300, Tags::InstallMagic), 1);
    int index = 0;
    for (Chunk* chunk = loaded.firstChild(); chunk != nullptr; chunk = chunk->nextSibling(), ++index) {
      // Keeps names[index] within its three entries should the document load more members than
      // were saved; the count after the loop catches fewer.
      ASSERT_LT(index, 3);
      ASSERT_TRUE(chunk->isA(Tags::File));
      FileChunk* member = static_cast<FileChunk*>(chunk);
      if (names[index] == nullptr) {
        EXPECT_EQ(member->name(), nullptr);
      } else {
        EXPECT_STREQ(member->name(), names[index]);
      }
      int32_t size = 0;
      const uint8_t* bytes = member->contents(&size);
      ASSERT_NE(bytes, nullptr);
      EXPECT_EQ(Bytes(bytes, bytes + size), names[index] == nullptr ? Bytes() : contents);
    }
    EXPECT_EQ(index, 3);
  }
}

}  // namespace
