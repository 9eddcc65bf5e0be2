/*
 * Drives ChunkStream through small hand-built byte sequences and checks what a caller can observe:
 * bytes delivered, positions, error words and read-ahead tags. Most tests use a fixture that owns
 * a segmented buffer and a recording root on top of it, with the sub-streams or views under test
 * opened on that root. The root logs the size of the transfers that reach it, so a test can tell
 * bytes answered from the cache or refused at the bound from bytes asked of the data source. Much
 * of a stream's effect on its parent happens in its destructor, so inner scopes and reset() calls
 * are steps of the tests: a child must go before its parent, and the parent's state is checked
 * afterwards.
 */
#include "streams/chunk_stream.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "streams/chunk_codec.h"
#include "streams/memory_pipe.h"
#include "streams/packed_file.h"
#include "streams/segmented_buffer.h"
#include "tests/support/test_bytes.h"

namespace {

using test_bytes::Bytes;
using test_bytes::bytesOf;
using test_bytes::concat;
using test_bytes::drain;
using test_bytes::le32;

// A run of equal bytes, for tests where lengths and positions matter more than contents.
Bytes filled(size_t count, uint8_t value) { return Bytes(count, value); }

// A root over a buffer whose data source may be told to deliver or accept less than asked, and that records the
// size of every transfer it is asked for.
class TestRoot : public ChunkStream {
 public:
  // Being a derived class, this root never counts as a plain ChunkStream, so the inline shortcuts
  // in the header do not bypass the overrides below and the transfers of streams opened on it
  // arrive here.
  TestRoot(SegmentedBuffer* buffer, bool writing) : ChunkStream(buffer, writing) {}

  int32_t read(void* buffer, int32_t count) override {
    // Logs the size asked for, before the limit cuts it. An entry of 4096 therefore says nothing
    // about how many bytes arrived.
    reads.push_back(count);
    int32_t allowed = count < readLimit ? count : readLimit;
    // The qualified call runs the base transfer directly; an unqualified one would come back to
    // this override without end.
    int32_t got = ChunkStream::read(buffer, allowed);
    // The limit is a budget for the root's whole life, not a cap per call: each transfer uses up
    // what it delivered, and at zero the source looks dry.
    readLimit -= got;
    return got;
  }

  int32_t write(const void* buffer, int32_t count) override {
    writes.push_back(count);
    // Sampled before the piece goes out, so the entry shows how far the root's write offset had
    // come when this piece was handed over.
    writeOffsetsSeen.push_back(lastWriteOffset());
    int32_t allowed = count < writeLimit ? count : writeLimit;
    int32_t accepted = ChunkStream::write(buffer, allowed);
    // With a limit of 6, a four-byte write passes whole and leaves 2, so a following six-byte
    // write is accepted for 2 bytes only.
    writeLimit -= accepted;
    return accepted;
  }

  // The largest int32_t as default means the limits cut nothing until a test lowers them.
  int32_t readLimit = 0x7FFFFFFF;
  int32_t writeLimit = 0x7FFFFFFF;
  std::vector<int32_t> reads;
  std::vector<int32_t> writes;
  std::vector<int32_t> writeOffsetsSeen;
};

// Sub-streams live as locals of the test body and so are destroyed before the fixture's root,
// which their destructors still need to hand state up to.
class ChunkStreamTest : public ::testing::Test {
 protected:
  // A reading root over `data`.
  TestRoot& readingRoot(const Bytes& data) {
    // The buffer is not emptied between calls: a second call in one test appends behind whatever
    // is still unread. The tests that build a second root here have first read the earlier data to
    // its end, so the new length word is the next thing in the buffer.
    if (!data.empty()) buffer.append(data.data(), static_cast<int32_t>(data.size()));
    root = std::make_unique<TestRoot>(&buffer, false);
    return *root;
  }

  TestRoot& writingRoot() {
    root = std::make_unique<TestRoot>(&buffer, true);
    return *root;
  }

  // A reading sub-stream over a root holding the length word `bound` and then `body`.
  std::unique_ptr<ChunkStream> chunk(int32_t bound, const Bytes& body) {
    // The sub-stream's constructor takes the length word from the root, so on return the root
    // stands at position 4 and its log already holds one read of 4. Tests that check later reads
    // clear the log or remember its size first.
    readingRoot(concat({le32(bound), body}));
    return std::make_unique<ChunkStream>(root.get());
  }

  // Declared before the root, so it is destroyed after it; the root keeps a pointer to this
  // buffer.
  SegmentedBuffer buffer;
  std::unique_ptr<TestRoot> root;
};

// ---- Constructors ----

TEST_F(ChunkStreamTest, RootsOverABufferAreUnboundedWithTheirModeAndVersion0300) {
  SegmentedBuffer shared;
  ChunkStream reader(&shared, false);
  ChunkStream writer(&shared, true);
  for (ChunkStream* stream : {&reader, &writer}) {
    EXPECT_EQ(stream->streamBound(), ChunkStream::kUnbounded);
    EXPECT_EQ(stream->streamBase(), 0);
    EXPECT_EQ(stream->streamPosition(), 0);
    EXPECT_EQ(stream->rootStream(), stream);
    EXPECT_EQ(stream->parentStream(), nullptr);
    EXPECT_EQ(stream->streamVersion(), Versions::V0300);
    EXPECT_EQ(stream->error(), 0);
  }
  EXPECT_EQ(reader.streamMode(), ChunkStream::Reading);
  EXPECT_EQ(writer.streamMode(), ChunkStream::Writing);
  // Both share one buffer: what the writer appends the reader reads.
  EXPECT_EQ(writer.writeInt32(0x01020304), 4);
  int32_t value = 0;
  EXPECT_TRUE(reader.readInt32(&value));
  EXPECT_EQ(value, 0x01020304);
}

// heldAhead: only a reading root over a buffer can vouch for bytes, and only for the unread ones it holds.
TEST_F(ChunkStreamTest, HeldAheadIsWhatAReadingBufferRootStillHolds) {
  // Four bytes of length word plus ten letters make the 14 held. Read as a tag, the word's
  // little-endian bytes give the value 7.
  TestRoot& reader = readingRoot(concat({le32(7), bytesOf("abcdefghij")}));
  EXPECT_EQ(reader.heldAhead(), 14);
  EXPECT_EQ(reader.peekTag(), 7u);  // a tag read ahead counts as taken
  EXPECT_EQ(reader.heldAhead(), 10);
  reader.takeTag();
  uint8_t byte = 0;
  reader.readByte(&byte);
  EXPECT_EQ(reader.heldAhead(), 9);
  buffer.append("xyz", 3);  // bytes appended later are held too
  EXPECT_EQ(reader.heldAhead(), 12);
  // Sixteen bytes are asked for while twelve are held, so the buffer runs dry and the word becomes
  // -1. From then on heldAhead answers 0 because of the error word alone.
  uint8_t rest[16];
  reader.readBytes(rest, 16);  // past the end: the error word is set
  EXPECT_EQ(reader.heldAhead(), 0);

  // Neither a sub-stream nor a writing root can say.
  auto sub = chunk(3, bytesOf("abc"));
  // The three body bytes are in the buffer, but the sub-stream does not sit on it directly and so
  // cannot promise them.
  EXPECT_EQ(sub->heldAhead(), 0);
  SegmentedBuffer target;
  ChunkStream writer(&target, true);
  writer.writeInt32(1);
  // The buffer holds four unread bytes here; the answer is 0 because the stream's mode is writing.
  EXPECT_EQ(writer.heldAhead(), 0);
}

TEST_F(ChunkStreamTest, SubStreamReadsItsLengthWordAndStartsBehindIt) {
  // The two leading letters put the length word off the start of the root, so a base that ignored
  // the parent's position would show.
  readingRoot(concat({bytesOf("ab"), le32(5), bytesOf("hello"), bytesOf("z")}));
  uint8_t byte = 0;
  ASSERT_EQ(root->readByte(&byte), 1);
  ASSERT_EQ(root->readByte(&byte), 1);
  // Set before the sub-stream is made, and different from the default 0300, so the check below
  // proves that the version comes from the parent.
  root->setVersion(Versions::V0200);
  ChunkStream sub(root.get());
  EXPECT_EQ(sub.streamBound(), 5);
  // Two bytes already read plus the four of the length word: the base is the offset of the body's
  // first byte from the root's start. The sub-stream's own position counts from there.
  EXPECT_EQ(sub.streamBase(), 6);
  EXPECT_EQ(sub.streamPosition(), 0);
  EXPECT_EQ(sub.parentStream(), root.get());
  EXPECT_EQ(sub.rootStream(), root.get());
  EXPECT_EQ(sub.streamVersion(), Versions::V0200);
  EXPECT_EQ(sub.streamMode(), ChunkStream::Reading);
  EXPECT_EQ(root->streamPosition(), 6);
}

TEST_F(ChunkStreamTest, SubStreamOverAFailedLengthReadHasBoundZeroAndInheritsTheError) {
  // Two bytes cannot fill a length word. The root is unbounded, so it is the source that falls
  // short: the word is -1, not 1, and the root still counts the two bytes that came.
  readingRoot(bytesOf("ab"));
  auto sub = std::make_unique<ChunkStream>(root.get());
  EXPECT_EQ(sub->streamBound(), 0);
  EXPECT_EQ(sub->error(), -1);
  EXPECT_EQ(root->streamPosition(), 2);
}

TEST_F(ChunkStreamTest, SubStreamOverAWritingParentReadsAndWritesNothingAndHasBound4) {
  writingRoot();
  // Moves the root to 4, so that the sub-stream's base can be told from a default of zero.
  ASSERT_EQ(root->writeInt32(7), 4);
  {
    ChunkStream sub(root.get());
    EXPECT_EQ(sub.streamBound(), 4);
    EXPECT_EQ(sub.streamBase(), 4);
    EXPECT_EQ(sub.streamMode(), ChunkStream::Writing);
    // The one entry is the writeInt32 above; constructing the sub-stream sent nothing to the
    // buffer. A length word must be written by the caller.
    EXPECT_EQ(root->writes.size(), 1u);
    // The bound is not consulted by writes.
    EXPECT_EQ(sub.writeBytes("0123456789", 10), 10);
    // The root's write offset follows the sub-stream's writes at once: 4 before it plus 10 now.
    // The root's position catches up only when the sub-stream is destroyed, hence the inner scope.
    EXPECT_EQ(root->lastWriteOffset(), 14);
  }
  EXPECT_EQ(root->streamPosition(), 14);
  EXPECT_EQ(drain(buffer), concat({le32(7), bytesOf("0123456789")}));
}

TEST_F(ChunkStreamTest, ViewsAndSubStreamsTakeANonZeroRootErrorWord) {
  readingRoot(concat({le32(8), bytesOf("abcdefgh")}));
  ChunkStream sub(root.get());
  uint8_t byte = 0;
  ASSERT_EQ(sub.readByte(&byte), 1);
  // The root fails after the sub-stream was made; a view made now inherits the root's word, not the sub-stream's.
  root->readLimit = 0;
  uint8_t scratch[64];
  EXPECT_EQ(root->readBytes(scratch, 64), 0);
  ASSERT_EQ(root->error(), -1);
  ASSERT_EQ(sub.error(), 0);
  // The stream this view is opened on still has word 0, so the -1 can only come from the root. A
  // stream takes the root's word when it is made; the older sub-stream is not updated.
  ChunkStream view(&sub, 0);
  EXPECT_EQ(view.error(), -1);
}

// A root over a packed file takes the file's mode and its version at that moment; mode 2 (a pipe) reads like 0.
class PackedRootTest : public ::testing::TestWithParam<bool> {};

TEST_P(PackedRootTest, WritesAndReadsAnArchiveThroughTheFile) {
  const bool throughPipe = GetParam();
  // A file name of its own for each parameter keeps the two instances from overwriting each other
  // if they run at the same time.
  const char* name = throughPipe ? "chunk_stream_test_pipe.bin" : "chunk_stream_test_file.bin";
  {
    // Declared before the writer in an inner scope: the stream goes first, then the file object,
    // and both are gone before the file is opened again for reading.
    PackedFile out(name, 8, Versions::V0300);
    ASSERT_TRUE(out.isOpen());
    ChunkStream writer(&out);
    EXPECT_EQ(writer.streamMode(), ChunkStream::Writing);
    EXPECT_EQ(writer.streamVersion(), Versions::V0300);
    EXPECT_EQ(writer.streamBound(), ChunkStream::kUnbounded);
    EXPECT_EQ(writer.writeBytes("INST0300", 8), 8);
    EXPECT_EQ(writer.writeInt32(5), 4);
    EXPECT_EQ(writer.writeBytes("hello", 5), 5);
    // Seven bytes: four for the length word and three characters, with no terminator.
    EXPECT_EQ(writer.writeString("abc"), 7);
    EXPECT_EQ(writer.error(), 0);
  }

  MemoryPipe pipe;
  std::unique_ptr<PackedFile> in;
  if (throughPipe) {
    std::FILE* file = std::fopen(name, "rb");
    ASSERT_NE(file, nullptr);
    uint8_t chunk[4096];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) pipe.append(chunk, static_cast<int32_t>(got));
    std::fclose(file);
    // The pipe holds the whole archive and is marked complete before the PackedFile is set on it,
    // so the reads below do not depend on data arriving later.
    pipe.setComplete(true);
    in = std::make_unique<PackedFile>(&pipe, 8);
  } else {
    in = std::make_unique<PackedFile>(name, 8);
  }
  ASSERT_TRUE(in->isOpen());
  {
    ChunkStream reader(in.get());
    EXPECT_EQ(reader.streamMode(), throughPipe ? ChunkStream::ReadingPipe : ChunkStream::Reading);
    EXPECT_EQ(reader.streamVersion(), in->version());
    uint8_t header[8];
    ASSERT_EQ(reader.readBytes(header, 8), 8);
    EXPECT_EQ(Bytes(header, header + 8), bytesOf("INST0300"));
    // The stream took its own copy of the version when it was made, so a change to the file does
    // not reach it and both are set. The reader's copy decides the string form below: under 0100
    // the length word 3, 0, 0, 0 would be read as a one-character string ended by its first zero.
    in->setVersion(Versions::V0300);
    reader.setVersion(Versions::V0300);
    {
      // The inner scope ends the sub-stream before the string is read, so that the root's position
      // covers the five body bytes.
      ChunkStream sub(&reader);
      EXPECT_EQ(sub.streamBound(), 5);
      EXPECT_EQ(sub.streamMode(), reader.streamMode());
      uint8_t body[5];
      EXPECT_EQ(sub.readBytes(body, 5), 5);
      EXPECT_EQ(Bytes(body, body + 5), bytesOf("hello"));
    }
    char* result = nullptr;
    EXPECT_EQ(reader.readString(&result), 3);
    EXPECT_STREQ(result, "abc");
    std::free(result);
    EXPECT_EQ(reader.error(), 0);
  }
  // Lets go of the file before it is removed; some platforms refuse to delete a file that is still
  // open.
  in.reset();
  std::remove(name);
}

INSTANTIATE_TEST_SUITE_P(Sources, PackedRootTest, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "Pipe" : "File"); });

// ---- Tags ----

TEST_F(ChunkStreamTest, PeekTagReadsOnceAndTakeTagClearsTheReadAhead) {
  // Two tags of four characters back to back; the space is the fourth character of the first one.
  readingRoot(bytesOf("BIN CONT"));
  EXPECT_EQ(root->peekTag(), Tags::File);
  EXPECT_EQ(root->peekTag(), Tags::File);
  // The second peek was answered from the cache: one transfer for two calls, and the position
  // moved by 4 only once.
  EXPECT_EQ(root->reads.size(), 1u);
  EXPECT_EQ(root->streamPosition(), 4);
  EXPECT_TRUE(root->hasCachedTag());
  EXPECT_EQ(root->takeTag(), Tags::File);
  EXPECT_FALSE(root->hasCachedTag());
  EXPECT_EQ(root->streamPosition(), 4);
  // With the cache cleared, the next peek reads on from position 4, which takes the root to 8.
  // Taking a tag moves nothing, because its bytes were counted when it was read ahead.
  EXPECT_EQ(root->peekTag(), Tags::Container);
  EXPECT_EQ(root->streamPosition(), 8);
}

class PeekAtBoundTest : public ChunkStreamTest, public ::testing::WithParamInterface<int32_t> {};

TEST_P(PeekAtBoundTest, FewerThanFourBytesLeftGiveEndAndChangeNothing) {
  int32_t left = GetParam();
  auto sub = chunk(left, bytesOf("XYZ"));
  // The count already includes the length word read by chunk(). That it stays the same shows the
  // bound is checked before the source is asked.
  size_t readsBefore = root->reads.size();
  EXPECT_EQ(sub->peekTag(), Tags::End);
  EXPECT_EQ(sub->streamPosition(), 0);
  EXPECT_EQ(sub->error(), 0);
  EXPECT_FALSE(sub->hasCachedTag());
  EXPECT_EQ(root->reads.size(), readsBefore);
}

INSTANTIATE_TEST_SUITE_P(Left, PeekAtBoundTest, ::testing::Values(0, 1, 2, 3));

TEST_F(ChunkStreamTest, PeekTagOnAShortSourceGivesEndWithoutMovingOrFailing) {
  // Unlike a sub-stream near its bound, this unbounded root does ask the source and gets 2 of 4
  // bytes. A readInt32 in the same place would set the word to -1; a peek reports the end through
  // its return value only.
  readingRoot(bytesOf("BI"));
  EXPECT_EQ(root->peekTag(), Tags::End);
  EXPECT_EQ(root->streamPosition(), 0);
  EXPECT_EQ(root->error(), 0);
  EXPECT_FALSE(root->hasCachedTag());
}

TEST_F(ChunkStreamTest, PeekTagIgnoresTheErrorWord) {
  auto sub = chunk(8, bytesOf("ABCDEFGH"));
  uint8_t scratch[1];
  // A read of zero bytes sets the word to 1 without moving the position. Several tests below use
  // it to end a stream while data is still left in it.
  EXPECT_EQ(sub->readBytes(scratch, 0), 0);
  ASSERT_EQ(sub->error(), 1);
  EXPECT_EQ(sub->peekTag(), makeFourCC("ABCD"));
  EXPECT_EQ(sub->error(), 1);
}

struct SkipCase {
  const char* name;
  int32_t bound;
  int32_t lengthWord;
  int32_t expectedPosition;  // of the sub-stream after the skip
};

// Expected positions are 8 (tag and length word) plus the skip, where the skip is the smaller of
// the length word and the whole bound. The limit is not what is left of the bound: with a bound of
// 100 and a length of 1000 the stream ends at 108, past its own end.
class SkipChunkTest : public ChunkStreamTest, public ::testing::WithParamInterface<SkipCase> {};

TEST_P(SkipChunkTest, SkipsTheLengthAtMostTheWholeBound) {
  const SkipCase& c = GetParam();
  // The filler is longer than the largest skip, 8200, so the source does not run dry in any of the
  // cases.
  auto sub = chunk(c.bound, concat({bytesOf("TAG1"), le32(c.lengthWord), filled(10000, 0x55)}));
  ASSERT_EQ(sub->peekTag(), makeFourCC("TAG1"));
  sub->skipChunk();
  EXPECT_FALSE(sub->hasCachedTag());
  EXPECT_EQ(sub->streamPosition(), c.expectedPosition);
  EXPECT_EQ(sub->error(), 0);
  // The skipped bytes were read from the source: 4 + 4 + 4 (length word, tag, chunk length) + the skip.
  EXPECT_EQ(buffer.cursor(), 4 + c.expectedPosition);
}

// A length of -1 is compared as an unsigned number, exceeds the bound of 100 and is cut to it. The
// last case stays below its bound and needs three pieces: 4096, 4096 and 8.
INSTANTIATE_TEST_SUITE_P(
    Lengths, SkipChunkTest,
    ::testing::Values(SkipCase{"WithinBound", 100, 20, 28}, SkipCase{"Empty", 100, 0, 8},
                      SkipCase{"AboveBoundUsesTheWholeBound", 100, 1000, 108},
                      SkipCase{"NegativeIsHugeUnsigned", 100, -1, 108},
                      SkipCase{"SeveralPieces", 9000, 8200, 8208}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ChunkStreamTest, SkipChunkReadsInPiecesOf4096) {
  auto sub = chunk(20000, concat({bytesOf("TAG1"), le32(9000), filled(9000, 1)}));
  sub->peekTag();
  // Drops the entries for the sub-stream's length word and the peeked tag. The 4 that then leads
  // the list is the length word of the skipped chunk, and 4096 + 4096 + 808 make up its 9000
  // bytes.
  root->reads.clear();
  sub->skipChunk();
  EXPECT_EQ(root->reads, (std::vector<int32_t>{4, 4096, 4096, 808}));
}

// ---- Reading primitives ----

// A readInt32 that fails: false, a value of zero, and the error word and the position it leaves.
void expectFailedReadInt32(ChunkStream* stream, int32_t error, int32_t position) {
  // Any value but zero will do: the check below then shows that a failed read overwrites the
  // output.
  int32_t value = 12345;
  EXPECT_FALSE(stream->readInt32(&value));
  EXPECT_EQ(value, 0);
  EXPECT_EQ(stream->error(), error);
  EXPECT_EQ(stream->streamPosition(), position);
}

TEST_F(ChunkStreamTest, ReadInt32WithTwoLeftSetsEndAdvancesAndGivesZero) {
  // The first integer uses four of six bytes. The second finds two left, consumes them, moves to
  // position 6 and still gives zero instead of a half-filled value. The buffer's cursor ends at
  // 10, the length word plus six, so bytes behind the bound stay unread.
  auto sub = chunk(6, bytesOf("abcdefgh"));
  int32_t value = 0;
  ASSERT_TRUE(sub->readInt32(&value));
  EXPECT_EQ(value, static_cast<int32_t>(makeFourCC("abcd")));
  expectFailedReadInt32(sub.get(), 1, 6);
  EXPECT_EQ(buffer.cursor(), 10);
}

TEST_F(ChunkStreamTest, ReadInt32AtTheBoundReadsNothing) {
  auto sub = chunk(0, bytesOf("abcd"));
  expectFailedReadInt32(sub.get(), 1, 0);
  // Only the length word was taken from the buffer. With nothing left before the bound the source
  // is not touched.
  EXPECT_EQ(buffer.cursor(), 4);
}

TEST_F(ChunkStreamTest, ReadInt32FromAShortSourceFailsAndCountsWhatArrived) {
  readingRoot(bytesOf("abc"));
  // Three bytes arrive and count towards the position, but the value is zero all the same. The
  // word is -1 because the source, not a bound, fell short.
  expectFailedReadInt32(root.get(), -1, 3);
}

// Bound and available differ on purpose: a request beyond the bound gives word 1, and a source
// that ends before the bound gives -1.
struct ReadBytesCase {
  const char* name;
  int32_t bound;      // of the sub-stream
  int32_t available;  // bytes behind the length word in the source
  int32_t count;
  int32_t expectedGot;
  int32_t expectedError;
};

class ReadBytesTest : public ChunkStreamTest, public ::testing::WithParamInterface<ReadBytesCase> {};

TEST_P(ReadBytesTest, DeliversWhatIsLeftAndZeroFillsTheRest) {
  const ReadBytesCase& c = GetParam();
  Bytes body;
  // Body values run upwards from 0xA0, so delivered bytes can be told both from zero fill and from
  // the 0xEE marker.
  for (int32_t i = 0; i < c.available; ++i) body.push_back(static_cast<uint8_t>(0xA0 + i));
  auto sub = chunk(c.bound, body);
  uint8_t out[32];
  // Marks the whole output, so the checks can separate three zones: bytes delivered, bytes zeroed
  // up to the count, and bytes behind the count that must stay untouched.
  std::memset(out, 0xEE, sizeof out);
  EXPECT_EQ(sub->readBytes(out, c.count), c.expectedGot);
  EXPECT_EQ(sub->error(), c.expectedError);
  // The position grows by what was delivered, not by what was asked for.
  EXPECT_EQ(sub->streamPosition(), c.expectedGot);
  for (int32_t i = 0; i < c.expectedGot; ++i) EXPECT_EQ(out[i], 0xA0 + i) << i;
  for (int32_t i = c.expectedGot; i < c.count; ++i) EXPECT_EQ(out[i], 0) << i;
  // A negative count touches nothing.
  for (int32_t i = c.count < 0 ? 0 : c.count; i < 32; ++i) EXPECT_EQ(out[i], 0xEE) << i;
}

// In TenWithSixLeft six bytes arrive and the other four are zeroed with word 1. In ShortSource the
// bound of 10 would allow all 8, but the source holds 4, so four arrive, four are zeroed and the
// word is -1.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadBytesTest,
    ::testing::Values(ReadBytesCase{"Whole", 10, 10, 10, 10, 0},
                      ReadBytesCase{"TenWithSixLeft", 6, 10, 10, 6, 1},
                      ReadBytesCase{"ZeroBytesEndsAGoodStream", 6, 10, 0, 0, 1},
                      ReadBytesCase{"NothingLeft", 0, 10, 5, 0, 1},
                      ReadBytesCase{"NegativeCount", 6, 10, -3, 0, 1},
                      ReadBytesCase{"ShortSource", 10, 4, 8, 4, -1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ChunkStreamTest, ReadByteAtTheBoundAndFromAShortSource) {
  {
    // The source holds a second byte, so it is the bound of 1 that stops the second read and gives
    // word 1. The dry root further down has no such limit and fails with -1.
    auto sub = chunk(1, bytesOf("xy"));
    uint8_t byte = 0;
    EXPECT_EQ(sub->readByte(&byte), 1);
    EXPECT_EQ(byte, 'x');
    byte = 0xEE;
    EXPECT_EQ(sub->readByte(&byte), 0);
    EXPECT_EQ(byte, 0);
    EXPECT_EQ(sub->error(), 1);
    EXPECT_EQ(sub->streamPosition(), 1);
  }
  SegmentedBuffer empty;
  ChunkStream dry(&empty, false);
  uint8_t byte = 0xEE;
  EXPECT_EQ(dry.readByte(&byte), 0);
  EXPECT_EQ(byte, 0);
  EXPECT_EQ(dry.error(), -1);
  EXPECT_EQ(dry.streamPosition(), 0);
}

TEST_F(ChunkStreamTest, AfterAnErrorEveryReadDeliversZerosAndReadsNothing) {
  auto sub = chunk(100, bytesOf("abcdefghijklmnop"));
  uint8_t none[1];
  sub->readBytes(none, 0);
  ASSERT_EQ(sub->error(), 1);
  size_t readsBefore = root->reads.size();
  uint8_t byte = 0xEE;
  int32_t value = 99;
  // Starts without a zero in it, so a combined value of 0 below proves that all four bytes were
  // cleared.
  uint8_t block[4] = {1, 2, 3, 4};
  EXPECT_EQ(sub->readByte(&byte), 0);
  EXPECT_FALSE(sub->readInt32(&value));
  EXPECT_EQ(sub->readBytes(block, 4), 0);
  EXPECT_EQ(byte, 0);
  EXPECT_EQ(value, 0);
  EXPECT_EQ(block[0] | block[1] | block[2] | block[3], 0);
  EXPECT_EQ(sub->streamPosition(), 0);
  EXPECT_EQ(root->reads.size(), readsBefore);
}

// ---- Strings ----

struct StringCase {
  const char* name;
  FourCC version;
  Bytes data;
  const char* expectedText;  // null for a null text
  int32_t expectedResult;
};

class ReadStringTest : public ChunkStreamTest, public ::testing::WithParamInterface<StringCase> {};

TEST_P(ReadStringTest, ReadsTheFormOfTheVersion) {
  const StringCase& c = GetParam();
  readingRoot(c.data);
  root->setVersion(c.version);
  // A non-null marker, so that a null result shows readString stored it. The marker must not
  // survive the call, since the pointer goes to free() at the end.
  char* result = reinterpret_cast<char*>(1);
  EXPECT_EQ(root->readString(&result), c.expectedResult);
  if (c.expectedText == nullptr) {
    EXPECT_EQ(result, nullptr);
  } else {
    ASSERT_NE(result, nullptr);
    // Compared by length, not as C strings, because one case has zeros among its characters.
    EXPECT_EQ(std::string(result, static_cast<size_t>(c.expectedResult)), std::string(c.expectedText, static_cast<size_t>(c.expectedResult)));
    // The result has a terminator behind its characters even when the stream held none.
    EXPECT_EQ(result[c.expectedResult], 0);
  }
  std::free(result);
}

// A string cut off by the end of data depends on its form. Under 0100 it ends there: "ab" gives 2
// characters. With a length word of 5 and two characters present, the result keeps length 5 and
// the last three are zeros. If the length word itself is incomplete, the failed integer read gives
// 0, which makes the text null.
INSTANTIATE_TEST_SUITE_P(
    Forms, ReadStringTest,
    ::testing::Values(
        StringCase{"V0100SingleZeroIsNull", Versions::V0100, {0, 'x'}, nullptr, 0},
        StringCase{"V0100Terminated", Versions::V0100, concat({bytesOf("abc"), {0}, bytesOf("x")}), "abc", 3},
        StringCase{"V0100EndOfDataEndsTheString", Versions::V0100, bytesOf("ab"), "ab", 2},
        StringCase{"V0100EmptySource", Versions::V0100, {}, nullptr, 0},
        StringCase{"V0300LengthZeroIsNull", Versions::V0300, le32(0), nullptr, 0},
        StringCase{"V0300Characters", Versions::V0300, concat({le32(3), bytesOf("abcx")}), "abc", 3},
        StringCase{"V0200Characters", Versions::V0200, concat({le32(2), bytesOf("hi")}), "hi", 2},
        StringCase{"V0300ShortDataIsZeroFilled", Versions::V0300, concat({le32(5), bytesOf("ab")}),
                   "ab\0\0\0", 5},
        StringCase{"V0300NegativeLengthIsNull", Versions::V0300, concat({le32(-2), bytesOf("abc")}), nullptr,
                   0},
        StringCase{"V0300MissingLengthIsNull", Versions::V0300, bytesOf("ab"), nullptr, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ChunkStreamTest, NegativeStringLengthAllocatesAndReadsNothing) {
  readingRoot(concat({le32(-2), bytesOf("abc")}));
  char* result = nullptr;
  EXPECT_EQ(root->readString(&result), 0);
  EXPECT_EQ(result, nullptr);
  // Only the length word was consumed, and the stream stays good: a negative length counts as an
  // empty string, not as an error.
  EXPECT_EQ(root->streamPosition(), 4);
  EXPECT_EQ(root->error(), 0);
}

TEST_F(ChunkStreamTest, OverlongV0100StringIsCutAt2046AndConsumedToItsTerminator) {
  Bytes data = concat({filled(5000, 'q'), {0}, bytesOf("N")});
  data[2045] = 'L';  // the last character kept
  data[2046] = 'X';  // the first one dropped
  readingRoot(data);
  root->setVersion(Versions::V0100);
  char* result = nullptr;
  ASSERT_EQ(root->readString(&result), ChunkStream::kMaxLegacyString);
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(std::strlen(result), 2046u);
  EXPECT_EQ(result[2045], 'L');
  std::free(result);
  // The 5000 characters and the terminator were all consumed although only 2046 were kept, so the
  // next read starts at the byte behind the string. Stopping at the cut would leave the rest to be
  // taken for the next field.
  EXPECT_EQ(root->streamPosition(), 5001);
  uint8_t next = 0;
  EXPECT_EQ(root->readByte(&next), 1);
  EXPECT_EQ(next, 'N');
}

TEST_F(ChunkStreamTest, V0100StringOfExactly2046Characters) {
  // The longest string that loses nothing. The terminator must still be consumed, which makes the
  // final position 2047.
  readingRoot(concat({filled(2046, 'k'), {0}}));
  root->setVersion(Versions::V0100);
  char* result = nullptr;
  EXPECT_EQ(root->readString(&result), 2046);
  EXPECT_EQ(std::string(result), std::string(2046, 'k'));
  std::free(result);
  EXPECT_EQ(root->streamPosition(), 2047);
}

struct WriteStringCase {
  const char* name;
  const char* input;
  Bytes expected;
};

class WriteStringTest : public ChunkStreamTest, public ::testing::WithParamInterface<WriteStringCase> {};

TEST_P(WriteStringTest, WritesTheLengthFormWhateverTheVersion) {
  const WriteStringCase& c = GetParam();
  // The version steers readString only; the expected bytes are the same for both values here.
  for (FourCC version : {Versions::V0100, Versions::V0300}) {
    SegmentedBuffer out;
    ChunkStream writer(&out, true);
    writer.setVersion(version);
    // The return value includes the length word, so even a null or empty string reports 4.
    EXPECT_EQ(writer.writeString(c.input), static_cast<int32_t>(c.expected.size()));
    EXPECT_EQ(drain(out), c.expected);
  }
}

INSTANTIATE_TEST_SUITE_P(Forms, WriteStringTest,
                         ::testing::Values(WriteStringCase{"Null", nullptr, le32(0)},
                                           WriteStringCase{"Empty", "", le32(0)},
                                           WriteStringCase{"Characters", "abc", concat({le32(3), bytesOf("abc")})}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ChunkStreamTest, StringsRoundTripAndEmptyReadsBackAsNull) {
  SegmentedBuffer shared;
  ChunkStream writer(&shared, true);
  ChunkStream reader(&shared, false);
  writer.writeString("torvix");
  writer.writeString("");
  char* first = nullptr;
  // Non-null beforehand, so the check shows that the empty string was read back as null and the
  // pointer was not merely left alone.
  char* second = reinterpret_cast<char*>(1);
  EXPECT_EQ(reader.readString(&first), 6);
  EXPECT_STREQ(first, "torvix");
  EXPECT_EQ(reader.readString(&second), 0);
  EXPECT_EQ(second, nullptr);
  std::free(first);
}

// ---- Writing primitives ----

TEST_F(ChunkStreamTest, WriteBytesOf10000GoesOutIn4096Pieces) {
  writingRoot();
  // Gives the root a position other than zero, so the offsets recorded below must include earlier
  // writes.
  ASSERT_EQ(root->writeInt32(1), 4);
  Bytes data(10000);
  // Since 7 is odd, the pattern goes through all 256 byte values before it repeats.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
  root->writes.clear();
  root->writeOffsetsSeen.clear();
  EXPECT_EQ(root->writeBytes(data.data(), 10000), 10000);
  EXPECT_EQ(root->writes, (std::vector<int32_t>{4096, 4096, 1808}));
  // Before each piece the root's offset stands at the end of what the call wrote so far.
  EXPECT_EQ(root->writeOffsetsSeen, (std::vector<int32_t>{4, 4 + 4096, 4 + 8192}));
  EXPECT_EQ(root->lastWriteOffset(), 10004);
  EXPECT_EQ(root->streamPosition(), 10004);
  EXPECT_EQ(root->error(), 0);
  Bytes written = drain(buffer);
  EXPECT_EQ(Bytes(written.begin() + 4, written.end()), data);
}

struct PieceCase {
  int32_t count;
  std::vector<int32_t> pieces;
};

class WritePiecesTest : public ChunkStreamTest, public ::testing::WithParamInterface<PieceCase> {};

TEST_P(WritePiecesTest, CountsAtPieceBoundaries) {
  const PieceCase& c = GetParam();
  writingRoot();
  Bytes data(static_cast<size_t>(c.count), 0x11);
  EXPECT_EQ(root->writeBytes(data.data(), c.count), c.count);
  EXPECT_EQ(root->writes, c.pieces);
  EXPECT_EQ(buffer.size(), c.count);
}

// Exact multiples of 4096 must not be followed by an empty piece, and one byte more must give a
// piece of 1.
INSTANTIATE_TEST_SUITE_P(Counts, WritePiecesTest,
                         ::testing::Values(PieceCase{1, {1}}, PieceCase{4096, {4096}},
                                           PieceCase{4097, {4096, 1}}, PieceCase{8192, {4096, 4096}}));

TEST_F(ChunkStreamTest, WritingNothingOrANegativeCountWritesNothing) {
  writingRoot();
  // Writes and reads differ here: a count of zero or less ends a good stream when reading, but
  // leaves it good when writing.
  EXPECT_EQ(root->writeBytes("abc", 0), 0);
  EXPECT_EQ(root->writeBytes("abc", -5), 0);
  EXPECT_TRUE(root->writes.empty());
  EXPECT_EQ(root->error(), 0);
  EXPECT_EQ(root->streamPosition(), 0);
}

TEST_F(ChunkStreamTest, AShortWriteFailsTheStreamAndStopsLaterWrites) {
  writingRoot();
  // The integer uses four of the six bytes, so the next write is accepted for two of its six: it
  // returns 2, the word becomes -1, and position and write offset stop at 6.
  root->writeLimit = 6;
  EXPECT_EQ(root->writeInt32(1), 4);
  EXPECT_EQ(root->writeBytes("abcdef", 6), 2);
  EXPECT_EQ(root->error(), -1);
  EXPECT_EQ(root->streamPosition(), 6);
  EXPECT_EQ(root->lastWriteOffset(), 6);
  size_t writesBefore = root->writes.size();
  EXPECT_EQ(root->writeInt32(2), 0);
  EXPECT_EQ(root->writeBytes("x", 1), 0);
  EXPECT_EQ(root->writes.size(), writesBefore);
}

TEST_F(ChunkStreamTest, AShortInt32WriteFailsTheStream) {
  writingRoot();
  root->writeLimit = 3;
  // The return value and the position count the three bytes that went out, although the integer is
  // incomplete.
  EXPECT_EQ(root->writeInt32(0x11223344), 3);
  EXPECT_EQ(root->error(), -1);
  EXPECT_EQ(root->streamPosition(), 3);
}

TEST_F(ChunkStreamTest, ARootErrorStopsWritesAnywhereInTheTree) {
  writingRoot();
  ChunkStream sub(root.get());
  root->writeLimit = 0;
  EXPECT_EQ(root->writeInt32(1), 0);
  ASSERT_EQ(root->error(), -1);
  EXPECT_EQ(sub.error(), 0);
  // The sub-stream's own word is still 0, so it is the root's word, consulted on writing, that
  // stops it. The log keeps its single entry, the root's failed write.
  EXPECT_EQ(sub.writeInt32(2), 0);
  EXPECT_EQ(sub.writeBytes("abc", 3), 0);
  EXPECT_EQ(sub.writeString("abc"), 0);
  EXPECT_EQ(root->writes.size(), 1u);
}

TEST_F(ChunkStreamTest, NestedWritesKeepTheRootsWriteOffsetAndHandPositionsUp) {
  writingRoot();
  root->writeInt32(0x11);  // stands for a tag
  root->writeInt32(0);     // stands for the length word
  {
    ChunkStream sub(root.get());
    EXPECT_EQ(sub.streamBase(), 8);
    sub.writeInt32(5);
    EXPECT_EQ(root->lastWriteOffset(), 12);
    {
      ChunkStream view(&sub, 0);
      // The sub-stream's base 8 plus its position 4. The view's six bytes then end at 18 from the
      // root's start.
      EXPECT_EQ(view.streamBase(), 12);
      view.writeBytes("abcdef", 6);
      EXPECT_EQ(root->lastWriteOffset(), 18);
    }
    // The view's destructor added its 6 bytes to the sub-stream's 4. When the sub-stream goes in
    // turn, the root's 8 grows by these 10 to 18, which matches the buffer's size.
    EXPECT_EQ(sub.streamPosition(), 10);
  }
  EXPECT_EQ(root->streamPosition(), 18);
  EXPECT_EQ(buffer.size(), 18);
}

// ---- Destruction ----

TEST_F(ChunkStreamTest, SubStreamSkipsItsUnreadRestAndHandsItsPositionUp) {
  readingRoot(concat({le32(10), bytesOf("0123456789"), bytesOf("N")}));
  auto sub = std::make_unique<ChunkStream>(root.get());
  uint8_t three[3];
  ASSERT_EQ(sub->readBytes(three, 3), 3);
  // Still 4, although the child has read three bytes: a child's progress reaches the parent's
  // position only through its destructor. That is why the growth checked below is the full 10 and
  // not 7.
  int32_t parentBefore = root->streamPosition();
  root->reads.clear();
  sub.reset();
  EXPECT_EQ(root->reads, (std::vector<int32_t>{7}));
  EXPECT_EQ(root->streamPosition(), parentBefore + 10);
  EXPECT_EQ(root->error(), 0);
  uint8_t next = 0;
  EXPECT_EQ(root->readByte(&next), 1);
  EXPECT_EQ(next, 'N');
}

TEST_F(ChunkStreamTest, DestructionSkipsLargeRestsIn4096Pieces) {
  auto sub = chunk(10000, filled(10000, 3));
  uint8_t one = 0;
  sub->readByte(&one);
  root->reads.clear();
  sub.reset();
  // One byte was read, so 9999 are left: 4096 + 4096 + 1807.
  EXPECT_EQ(root->reads, (std::vector<int32_t>{4096, 4096, 1807}));
  EXPECT_EQ(root->streamPosition(), 4 + 10000);
  EXPECT_EQ(root->error(), 0);
}

// A damaged length word claiming gigabytes over a few bytes of data: the skips ask the source once more after it has
// run dry and then stop, with the same positions and error words as reading the whole claim.
TEST_F(ChunkStreamTest, SkipsOverADrySourceStopAfterTheFirstShortPiece) {
  {
    auto sub = chunk(0x7FFFFF00, filled(5000, 3));
    root->reads.clear();
    sub.reset();
    // The first piece is filled, the second gets the remaining 904 bytes, and that short answer
    // ends the loop. The position still moves by the whole claim, and the destructor's short skip
    // leaves -1 on the parent.
    EXPECT_EQ(root->reads, (std::vector<int32_t>{4096, 4096}));
    EXPECT_EQ(root->streamPosition(), 4 + 0x7FFFFF00);
    EXPECT_EQ(root->error(), -1);
  }
  {
    auto sub = chunk(0x7FFFFF00, concat({bytesOf("TAG1"), le32(0x7FFFF000), filled(5000, 1)}));
    sub->peekTag();
    root->reads.clear();
    sub->skipChunk();
    EXPECT_EQ(root->reads, (std::vector<int32_t>{4, 4096, 4096}));
    EXPECT_EQ(sub->streamPosition(), 8 + 0x7FFFF000);
    // Here the same shortage does not touch the error word: skipChunk leaves it at 0, while a
    // destructor's skip reports it.
    EXPECT_EQ(sub->error(), 0);
  }
}

struct HandUpCase {
  const char* name;
  int32_t bound;
  int32_t available;        // bytes behind the length word
  int32_t readCount;  // readBytes on the child before destruction
  int32_t expectedChildError;  // before destruction
  int32_t expectedParentError;
  int32_t expectedParentGrowth;  // of the parent's position, from behind the length word
};

class HandUpTest : public ChunkStreamTest, public ::testing::WithParamInterface<HandUpCase> {};

TEST_P(HandUpTest, ErrorWordsAcrossDestruction) {
  const HandUpCase& c = GetParam();
  // A level between the root and the child, so that the child's parent is not the root.
  Bytes inner(static_cast<size_t>(c.available), 0x42);
  // The outer bound of 1000 is far more than the buffer holds, so it never limits the child, and
  // its own skip of the missing rest happens only after the checks.
  auto outer = chunk(1000, concat({le32(c.bound), inner}));
  auto child = std::make_unique<ChunkStream>(outer.get());
  // Never empty, so the zero-byte case also passes a usable address.
  Bytes out(static_cast<size_t>(c.readCount > 0 ? c.readCount : 1));
  child->readBytes(out.data(), c.readCount);
  int32_t outerBefore = outer->streamPosition();
  // A child's failure does not show on its parent while the child is alive.
  ASSERT_EQ(outer->error(), 0);
  EXPECT_EQ(child->error(), c.expectedChildError);
  child.reset();
  EXPECT_EQ(outer->error(), c.expectedParentError);
  EXPECT_EQ(outer->streamPosition() - outerBefore, c.expectedParentGrowth);
}

// A word of 1 means only that the child's own bound was reached, so the parent gets 0; a -1
// concerns the shared source and is passed on. In FailedSkipIsHandedUp the child is good after
// reading 2 bytes, and the failure first arises when its destructor looks for 8 more and finds 2.
INSTANTIATE_TEST_SUITE_P(
    Words, HandUpTest,
    ::testing::Values(HandUpCase{"GoodChildHandsUpZero", 10, 10, 4, 0, 0, 10},
                      HandUpCase{"EndedChildKeepsItsEnd", 10, 10, 20, 1, 0, 10},
                      HandUpCase{"ZeroByteReadEndIsKept", 10, 10, 0, 1, 0, 10},
                      // The destructor's skip still covers the whole bound after a failed read.
                      HandUpCase{"FailedReadIsHandedUp", 10, 4, 8, -1, -1, 10},
                      HandUpCase{"FailedSkipIsHandedUp", 10, 4, 2, 0, -1, 10}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ChunkStreamTest, ChildWithErrorZeroReplacesTheParentsEndWord) {
  auto outer = chunk(100, concat({le32(4), bytesOf("abcd")}));
  auto child = std::make_unique<ChunkStream>(outer.get());
  // The parent reaches its end word while the child is alive; a good child's 0 replaces it.
  uint8_t none[1];
  outer->readBytes(none, 0);
  ASSERT_EQ(outer->error(), 1);
  child.reset();
  // The child's word is assigned, not merged, so the parent can read again after it had reached
  // its end word.
  EXPECT_EQ(outer->error(), 0);
}

TEST_F(ChunkStreamTest, ReadAheadTagIsHandedUp) {
  readingRoot(concat({le32(8), bytesOf("abcdNEXT"), bytesOf("rest")}));
  auto sub = std::make_unique<ChunkStream>(root.get());
  uint8_t four[4];
  sub->readBytes(four, 4);
  EXPECT_EQ(sub->peekTag(), makeFourCC("NEXT"));
  sub.reset();
  // The root never peeked itself; it got the tag from the child. The four tag bytes are already
  // part of the position handed up, 4 + 8 = 12, so taking the tag leaves the position alone.
  EXPECT_TRUE(root->hasCachedTag());
  EXPECT_EQ(root->takeTag(), makeFourCC("NEXT"));
  EXPECT_EQ(root->streamPosition(), 12);
}

TEST_F(ChunkStreamTest, ChildrenInheritTheParentsTagAndHandItBack) {
  readingRoot(concat({bytesOf("TAGX"), le32(0)}));
  ASSERT_EQ(root->peekTag(), makeFourCC("TAGX"));
  // A view copies the read-ahead; destroying it hands the (unchanged) read-ahead back.
  auto view = std::make_unique<ChunkStream>(root.get(), static_cast<int8_t>(0));
  EXPECT_TRUE(view->hasCachedTag());
  // Clears the view's copy only. The root loses its read-ahead when the view is destroyed and
  // hands up its now empty state; otherwise the same tag would be seen twice.
  EXPECT_EQ(view->takeTag(), makeFourCC("TAGX"));
  view.reset();
  EXPECT_FALSE(root->hasCachedTag());
}

// ---- Transfers through deep trees ----

// A sub-stream of a derived class: its own read and write must see every transfer of the streams opened on it.
class CountingSub : public ChunkStream {
 public:
  // The base constructor reads the length word from the parent before this class's part exists, so
  // those four bytes are not in the counters.
  explicit CountingSub(ChunkStream* parent) : ChunkStream(parent) {}
  int32_t read(void* buffer, int32_t count) override {
    // Adds the count asked for, which equals the bytes delivered only while the source has enough.
    readBytesSeen += count;
    return ChunkStream::read(buffer, count);
  }
  int32_t write(const void* buffer, int32_t count) override {
    writtenBytesSeen += count;
    return ChunkStream::write(buffer, count);
  }
  int32_t readBytesSeen = 0;
  int32_t writtenBytesSeen = 0;
};

TEST(ChunkStreamTreeTest, PlainTreesReadTheirSourceInOrderAtEveryDepth) {
  SegmentedBuffer buffer;
  // Outer length 20, the letter a, inner length 12, the letters b to m, then n, o and p to fill
  // the outer chunk; q and r lie behind it.
  const uint8_t data[] = {20, 0, 0, 0, 'a', 12, 0, 0, 0, 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l', 'm',
                          'n', 'o', 'p', 'q', 'r'};
  buffer.append(data, sizeof data);
  // An ordinary ChunkStream instead of the recording root, so that the whole chain is plain and
  // transfers can skip the levels in between.
  ChunkStream root(&buffer, false);
  auto outer = std::make_unique<ChunkStream>(&root);
  auto outerView = std::make_unique<ChunkStream>(outer.get(), static_cast<int8_t>(0));
  uint8_t byte = 0;
  ASSERT_EQ(outerView->readByte(&byte), 1);
  EXPECT_EQ(byte, 'a');
  auto inner = std::make_unique<ChunkStream>(outerView.get());
  auto innerView = std::make_unique<ChunkStream>(inner.get(), static_cast<int8_t>(5));
  uint8_t out[16];
  // Asks for more than the inner chunk has and must stop at its 12 bytes, even though the letters
  // behind it are in the same buffer.
  EXPECT_EQ(innerView->readBytes(out, 16), 12);
  EXPECT_EQ(Bytes(out, out + 12), bytesOf("bcdefghijklm"));
  innerView.reset();
  inner.reset();
  // One letter, the inner length word and 12 body bytes: 1 + 4 + 12. The innermost streams go
  // first, because each one hands its position to the stream it was opened on.
  EXPECT_EQ(outerView->streamPosition(), 17);
  ASSERT_EQ(outerView->readByte(&byte), 1);
  EXPECT_EQ(byte, 'n');
  outerView.reset();
  outer.reset();
  EXPECT_EQ(root.streamPosition(), 24);
  // Destroying the outer pair skipped o and p, so the root stands at 4 + 20 and its next byte is
  // the first one behind the chunk.
  ASSERT_EQ(root.readByte(&byte), 1);
  EXPECT_EQ(byte, 'q');
}

TEST(ChunkStreamTreeTest, StreamsOnADerivedStreamGoThroughItsOverrides) {
  SegmentedBuffer buffer;
  const uint8_t data[] = {8, 0, 0, 0, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};
  buffer.append(data, sizeof data);
  ChunkStream root(&buffer, false);
  CountingSub sub(&root);
  ChunkStream view(&sub, static_cast<int8_t>(0));
  // Two plain levels on a derived one: a transfer may skip the plain view in between, but must
  // stop at the derived stream and call its override once.
  ChunkStream viewOfView(&view, static_cast<int8_t>(0));
  uint8_t out[5];
  EXPECT_EQ(viewOfView.readBytes(out, 5), 5);
  EXPECT_EQ(sub.readBytesSeen, 5);

  SegmentedBuffer sink;
  ChunkStream writer(&sink, true);
  CountingSub writingSub(&writer);
  ChunkStream writingView(&writingSub, static_cast<int8_t>(0));
  EXPECT_EQ(writingView.writeInt32(1), 4);
  EXPECT_EQ(writingView.writeBytes("abc", 3), 3);
  // Four bytes of integer and three characters, counted once although the write came through a
  // view.
  EXPECT_EQ(writingSub.writtenBytesSeen, 7);
  EXPECT_EQ(sink.size(), 7);
}

// ---- Packing streams ----

class PlainViewTest : public ChunkStreamTest, public ::testing::WithParamInterface<int> {};

TEST_P(PlainViewTest, EndsWhereTheParentEnds) {
  auto sub = chunk(10, concat({bytesOf("0123456789"), bytesOf("after")}));
  sub->setVersion(Versions::V0200);
  uint8_t two[2];
  ASSERT_EQ(sub->readBytes(two, 2), 2);
  {
    ChunkStream view(sub.get(), static_cast<int8_t>(GetParam()));
    EXPECT_EQ(view.streamCodec(), nullptr);
    EXPECT_EQ(view.streamBound(), 8);
    // Length word 4 plus the two bytes read before the view was opened. The same two bytes reduce
    // its bound from 10 to 8.
    EXPECT_EQ(view.streamBase(), 6);
    EXPECT_EQ(view.streamPosition(), 0);
    EXPECT_EQ(view.parentStream(), sub.get());
    EXPECT_EQ(view.rootStream(), root.get());
    EXPECT_EQ(view.streamVersion(), Versions::V0200);
    uint8_t rest[9];
    // Nine bytes asked for with eight left: the bound stops the view in front of the bytes that
    // follow the chunk. Its word 1 does not pass to the sub-stream, which is still good below.
    EXPECT_EQ(view.readBytes(rest, 9), 8);
    EXPECT_EQ(Bytes(rest, rest + 8), bytesOf("23456789"));
    EXPECT_EQ(view.error(), 1);
  }
  EXPECT_EQ(sub->streamPosition(), 10);
  EXPECT_EQ(sub->error(), 0);
  sub.reset();
  EXPECT_EQ(root->streamPosition(), 14);
}

// Types other than 1 and 2, including both ends of the negative range, since the type is a signed
// byte.
INSTANTIATE_TEST_SUITE_P(Types, PlainViewTest, ::testing::Values(0, 3, 127, -1, -128));

class CodecStreamTest : public ChunkStreamTest, public ::testing::WithParamInterface<int> {};

TEST_P(CodecStreamTest, IsARootOfItsOwnAndAcceptsNoWrites) {
  writingRoot();
  ChunkStream sub(root.get());
  {
    // Opened on a writing stream, yet it reads: a codec stream inherits neither mode nor parent
    // and sets its own defaults, as the checks below show.
    ChunkStream packing(&sub, static_cast<int8_t>(GetParam()));
    EXPECT_NE(packing.streamCodec(), nullptr);
    EXPECT_EQ(packing.rootStream(), &packing);
    EXPECT_EQ(packing.parentStream(), nullptr);
    EXPECT_EQ(packing.streamMode(), ChunkStream::Reading);
    EXPECT_EQ(packing.streamVersion(), Versions::V0300);
    EXPECT_EQ(packing.streamBound(), ChunkStream::kUnbounded);
    EXPECT_EQ(packing.write("abcd", 4), 0);
    // The raw write above returned 0 and has no error word to set; writeBytes sees the short
    // transfer and turns it into -1.
    EXPECT_EQ(packing.writeBytes("abcd", 4), 0);
    EXPECT_EQ(packing.error(), -1);
  }
  EXPECT_TRUE(root->writes.empty());
  // With no parent to hand anything to, the packing stream's destructor leaves the sub-stream
  // where it was.
  EXPECT_EQ(sub.streamPosition(), 0);
}

INSTANTIATE_TEST_SUITE_P(Types, CodecStreamTest, ::testing::Values(1, 2));

TEST_F(ChunkStreamTest, RleStreamDecodesTheChunkBody) {
  // "abc" packed as one literal word.
  auto sub = chunk(9, {0x03, 0, 0, 0, 0x00, 'a', 'b', 'c', 0x00});
  {
    ChunkStream packing(sub.get(), static_cast<int8_t>(2));
    uint8_t out[8];
    EXPECT_EQ(packing.readBytes(out, 3), 3);
    EXPECT_EQ(Bytes(out, out + 3), bytesOf("abc"));
  }
  // The sub-stream's position counts packed bytes, not the three decoded ones. It has reached its
  // bound of 9, so its destructor has nothing left to skip.
  EXPECT_EQ(sub->streamPosition(), 9);
}

}  // namespace
