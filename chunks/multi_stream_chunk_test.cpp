#include "chunks/multi_stream_chunk.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <new>
#include <ostream>
#include <string>
#include <vector>

#include "chunks/body_source.h"
#include "chunks/chunk_document.h"
#include "chunks/chunk_event.h"
#include "chunks/chunk_type_registry.h"
#include "shell/crc32.h"
#include "shell/file_chunk.h"
#include "streams/chunk_stream.h"
#include "streams/lz_codec.h"
#include "streams/segmented_buffer.h"
#include "tests/support/test_bytes.h"
#include "tests/support/test_chunk.h"
#include "tests/support/test_records.h"

namespace {

using test_chunks::Entry;
using test_chunks::TestChunk;
using test_chunks::newChunk;
using test_chunks::payloadOf;
using test_bytes::Bytes;
using test_bytes::put32;
using test_bytes::putBytes;
using test_bytes::wordAt;
using test_records::block;
using test_records::bodyOf;
using test_records::endMarker;
using test_records::record;

// The range is not checked: from + count must not exceed bytes.size(), since the iterators would
// otherwise run past the end.
Bytes slice(const Bytes& bytes, size_t from, size_t count) {
  return Bytes(bytes.begin() + static_cast<long>(from), bytes.begin() + static_cast<long>(from + count));
}

// The interleaving the format's example shows: record 0's 13-byte header, record 1 whole, the rest of record 0,
// then the end markers of sub-streams 1 and 0.
Bytes exampleBody(const Bytes& record0, const Bytes& record1) {
  Bytes body;
  put32(body, 2);
  // 13 bytes are a record's header: tag 4, length 4, parent index 4, packing byte 1. record0 must
  // be longer than that, because an empty remainder would make the third block a length of 0,
  // which is an end marker.
  block(body, 0, slice(record0, 0, 13));
  block(body, 1, record1);
  block(body, 0, slice(record0, 13, record0.size() - 13));
  endMarker(body, 1);
  endMarker(body, 0);
  return body;
}

// One dataArrived call as a test chunk logs it.
struct Arrival {
  // Bytes of the sub-stream not yet consumed, next to all those received so far with the header
  // included. A 33-byte record delivered in full with nothing consumed but its header gives 20 of
  // 33.
  int32_t available;
  int32_t total;
  bool final;
  // Lets EXPECT_EQ compare whole vectors of arrivals, so a missing, extra or reordered call fails
  // as well as a wrong number.
  bool operator==(const Arrival& o) const { return available == o.available && total == o.total && final == o.final; }
};

// GoogleTest finds this by argument-dependent lookup and prints arrivals with it when a comparison
// fails, so it has to stay in Arrival's namespace.
std::ostream& operator<<(std::ostream& out, const Arrival& a) {
  return out << "{" << a.available << " of " << a.total << (a.final ? ", final}" : "}");
}

// A reading root that records the size of every read it is asked for.
class LoggingStream : public ChunkStream {
 public:
  explicit LoggingStream(SegmentedBuffer* buffer) : ChunkStream(buffer, false) {}
  int32_t read(void* buffer, int32_t count) override {
    // Logged before the read is tried, so requests that fail at the end of the input are in the
    // list too.
    requests.push_back(count);
    return ChunkStream::read(buffer, count);
  }
  std::vector<int32_t> requests;
};

// Owns the input buffer, the reading stream and a document whose only child at the start is the
// carrier. The carrier is handed to the document's child list and is not deleted here.
class MultiStreamFixture : public test_chunks::EventLogTest {
 protected:
  void SetUp() override {
    EventLogTest::SetUp();
    // A failed ASSERT in the base SetUp returns from that function only, so without this check the
    // set-up would go on with unregistered chunk classes.
    if (HasFatalFailure()) return;
    test_chunks::enterAsRoot(document);
    carrier = new MultiStreamChunk;
    // Index 0 went to the document just above, so the carrier gets 1. It must be in the table and
    // the child list before a body is read, as a chunk loaded from a record would be.
    int32_t i = document.takeIndex();
    carrier->setIndex(i);
    document.setEntry(i, carrier);
    document.appendChildren(carrier);
    // Drops whatever the set-up itself logged, so the tests count only what reading causes.
    log.clear();
  }

  // Reads `body` as the multi-stream's body, the way its record's reader hands it over.
  bool readBody(const Bytes& body) {
    {
      // The inner scope ends the writing root before a reading root is opened over the same
      // buffer.
      ChunkStream writer(&input, true);
      if (!body.empty()) writer.writeBytes(body.data(), static_cast<int32_t>(body.size()));
    }
    // Call readBody once per test: the pointer is overwritten here, and the destructor deletes
    // only the last stream.
    stream = new LoggingStream(&input);
    return carrier->readBody(stream);
  }

  // Matches by address, and for events the logged chunk is the sender. Log order is kept, which
  // the arrival comparisons depend on.
  std::vector<Entry> entriesFor(const Chunk* chunk, Entry::Kind kind) const {
    std::vector<Entry> out;
    for (const Entry& e : log) {
      if (e.chunk == chunk && e.kind == kind) out.push_back(e);
    }
    return out;
  }

  // The dataArrived calls `chunk` logged, in order.
  std::vector<Arrival> arrivalsOf(const Chunk* chunk) const {
    std::vector<Arrival> out;
    for (const Entry& e : entriesFor(chunk, Entry::DataArrived)) out.push_back({e.available, e.total, e.final});
    return out;
  }

  // Carried records with parent index 0 become children of the document, side by side with the
  // carrier, so the carrier has to be filtered out. The result follows the order of the child
  // list.
  std::vector<Chunk*> children() const {
    std::vector<Chunk*> out;
    for (Chunk* c = document.firstChild(); c != nullptr; c = c->nextSibling()) {
      if (c != carrier) out.push_back(c);
    }
    return out;
  }

  SegmentedBuffer input;
  LoggingStream* stream = nullptr;
  MultiStreamChunk* carrier = nullptr;
  ChunkDocument document;

 public:
  // The destructor body runs before the members are destroyed, so the stream goes while the buffer
  // it reads still exists. In a test that never called readBody the pointer is null and the delete
  // does nothing.
  ~MultiStreamFixture() override { delete stream; }
};

// With a count of 0 the word after it must stay unread: the position stops at 4 and no index
// beyond the document's and the carrier's is taken.
TEST_F(MultiStreamFixture, ABodyWithNoSubStreamsReadsNothingMore) {
  Bytes body;
  put32(body, 0);
  put32(body, 0x12345678);
  EXPECT_TRUE(readBody(body));
  EXPECT_EQ(stream->streamPosition(), 4);
  EXPECT_EQ(document.nextObjectIndex(), 2);
}

TEST_F(MultiStreamFixture, TwoSubStreamsGetTheirDataArrivedCallsAndIndices) {
  // Chunk 0's record: header and a 20-byte body; chunk 1's record: its header only.
  Bytes body0;
  put32(body0, 16);
  putBytes(body0, Bytes(16, 0x5A));
  Bytes record0 = record(test_chunks::Stored, 0, 0, body0);
  Bytes record1 = record(test_chunks::Stored, 0, 0, {});
  // 13 header bytes, a 4-byte length word and 16 payload bytes.
  ASSERT_EQ(record0.size(), 33u);
  EXPECT_TRUE(readBody(exampleBody(record0, record1)));

  std::vector<Chunk*> made = children();
  ASSERT_EQ(made.size(), 2u);
  TestChunk* first = static_cast<TestChunk*>(made[0]);
  TestChunk* second = static_cast<TestChunk*>(made[1]);
  EXPECT_EQ(first->objectIndex(), 2);
  EXPECT_EQ(second->objectIndex(), 3);
  EXPECT_EQ(document.entry(2), first);
  EXPECT_EQ(document.entry(3), second);

  // The block that holds just the header brings no call. The next block completes the record,
  // giving 33 - 13 = 20 available. The chunk answers false, so its body is deferred and its end
  // marker brings no second call.
  EXPECT_EQ(arrivalsOf(first), (std::vector<Arrival>{{20, 33, false}}));
  EXPECT_EQ(first->bodyReads, 1);
  EXPECT_EQ(first->payload, Bytes(16, 0x5A));

  // A record without a body has nothing to announce until its end marker, which brings one final
  // call with 0 available.
  EXPECT_EQ(arrivalsOf(second), (std::vector<Arrival>{{0, 13, true}}));
  EXPECT_EQ(second->bodyReads, 0);

  // One more index for chunk 0's deferred body.
  EXPECT_EQ(document.nextObjectIndex(), 5);
  // Carried chunks are announced when attached but raise no Loaded.
  EXPECT_EQ(entriesFor(first, Entry::OwnEvent).size(), 1u);
}

TEST_F(MultiStreamFixture, FileChunksCarriedByTheExampleBecomeMembers) {
  FileChunk member;
  member.setName("a.txt");
  const uint8_t bytes[] = {'a', 'b', 'c', 'd', 'e', 'f', 'g'};
  member.setContents(bytes, 7);
  // The same body size as in the test above, so the record is again 33 bytes and is cut at the
  // same place.
  ASSERT_EQ(member.bodySize(), 20);
  Bytes fileBody = test_records::bodyBytes(member);
  Bytes record0 = record(Tags::File, 0, 0, fileBody);
  EXPECT_TRUE(readBody(exampleBody(record0, record(Tags::File, 0, 0, {}))));
  std::vector<Chunk*> made = children();
  ASSERT_EQ(made.size(), 2u);
  FileChunk* first = static_cast<FileChunk*>(made[0]);
  EXPECT_STREQ(first->name(), "a.txt");
  int32_t size = 0;
  const uint8_t* contents = first->contents(&size);
  ASSERT_EQ(size, 7);
  EXPECT_EQ(Bytes(contents, contents + size), Bytes(bytes, bytes + 7));
  // The second record is only a header, so no body was read and the name was never set.
  EXPECT_EQ(static_cast<FileChunk*>(made[1])->name(), nullptr);
  EXPECT_EQ(document.nextObjectIndex(), 5);
}

TEST_F(MultiStreamFixture, ABlockOf900BytesIsCopiedInPiecesOf500And400) {
  Bytes record0 = record(test_chunks::Stored, 0, 0, bodyOf(Bytes(887, 1)));
  // 13 + 4 + 887. The first block carries just the 4-byte tag, so the header is split over two
  // blocks and the chunk cannot be made until the second one arrives.
  ASSERT_EQ(record0.size(), 904u);
  Bytes body;
  put32(body, 1);
  block(body, 0, slice(record0, 0, 4));
  block(body, 0, slice(record0, 4, 900));
  endMarker(body, 0);
  EXPECT_TRUE(readBody(body));
  // count; (j, n, 4 bytes); (j, n, 500, 400); (j, n); then the failed reads at the end.
  std::vector<int32_t> expected = {4, 4, 4, 4, 4, 4, 500, 400, 4, 4};
  ASSERT_GE(stream->requests.size(), expected.size());
  // Only the first ten requests are compared, which leaves the number of failed reads at the end
  // open.
  EXPECT_EQ(std::vector<int32_t>(stream->requests.begin(), stream->requests.begin() + 10), expected);
  std::vector<Chunk*> made = children();
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(payloadOf(made[0]), Bytes(887, 1));
}

TEST_F(MultiStreamFixture, PackingByte0x80MakesAnAttachment) {
  // The carried records name their parent by index, so the owner needs a table entry before the
  // body is read. It gets index 2.
  TestChunk* owner = newChunk(test_chunks::Stored);
  document.appendChildren(owner);
  int32_t i = document.takeIndex();
  owner->setIndex(i);
  document.setEntry(i, owner);
  Bytes body;
  put32(body, 2);
  block(body, 0, record(test_chunks::Stored, i, 0x80, bodyOf({1})));
  block(body, 1, record(test_chunks::Stored, i, 0x01, bodyOf({2})));  // bits 0-6 are not applied
  // No end markers follow the two blocks, yet both bodies must have been read by the time this
  // returns.
  EXPECT_TRUE(readBody(body));
  ASSERT_NE(owner->firstAttachment(), nullptr);
  EXPECT_EQ(payloadOf(owner->firstAttachment()), Bytes{1});
  ASSERT_NE(owner->firstChild(), nullptr);
  // The packing byte names type 1, but the payload comes through as plain stored bytes: inside a
  // multi-stream only the attachment bit counts.
  EXPECT_EQ(payloadOf(owner->firstChild()), Bytes{2});
}

class MultiStreamBadNumber : public MultiStreamFixture, public ::testing::WithParamInterface<int32_t> {};

// With a count of 2 the valid numbers are 0 and 1, so 2 is the first one too high. A bad number
// ends reading without making it a failure: readBody still returns true, and the third block,
// though valid, is never reached.
TEST_P(MultiStreamBadNumber, EndsReadingAndEarlierBlocksCount) {
  Bytes first = record(test_chunks::Stored, 0, 0, bodyOf({1}));
  Bytes body;
  put32(body, 2);
  block(body, 0, first);
  block(body, GetParam(), record(test_chunks::Stored, 0, 0, bodyOf({2})));
  block(body, 1, record(test_chunks::Stored, 0, 0, bodyOf({3})));
  EXPECT_TRUE(readBody(body));
  std::vector<Chunk*> made = children();
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(payloadOf(made[0]), Bytes{1});
  // Reading stopped right after the bad block's stream number and length.
  EXPECT_EQ(stream->streamPosition(), static_cast<int32_t>(4 + 8 + first.size() + 8));
}

INSTANTIATE_TEST_SUITE_P(Numbers, MultiStreamBadNumber, ::testing::Values(2, -1, 1000));

TEST_F(MultiStreamFixture, AProgressiveChunkGetsEveryArrivalAndAFinalCallButNoBodyRead) {
  // The body is ten raw bytes with no length word, because a progressive chunk takes what arrives
  // and readBody is never called on it.
  Bytes record0 = record(test_chunks::Progressive, 0, 0, Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
  Bytes body;
  put32(body, 1);
  block(body, 0, slice(record0, 0, 10));
  block(body, 0, slice(record0, 10, 6));
  block(body, 0, slice(record0, 16, 7));
  endMarker(body, 0);
  EXPECT_TRUE(readBody(body));
  std::vector<Chunk*> made = children();
  ASSERT_EQ(made.size(), 1u);
  TestChunk* chunk = static_cast<TestChunk*>(made[0]);
  // The 23-byte record comes as 10, 6 and 7 bytes. The first block ends inside the header and
  // brings no call; the second makes 16 received, 3 of them past the header. The chunk consumes
  // those 3, so the third call offers 7 and not 10, and the end marker adds the final call.
  EXPECT_EQ(arrivalsOf(chunk), (std::vector<Arrival>{{3, 16, false}, {7, 23, false}, {0, 23, true}}));
  EXPECT_EQ(chunk->bodyReads, 0);
  EXPECT_EQ(chunk->streamed, (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  EXPECT_EQ(document.nextObjectIndex(), 3);  // no deferred body, no extra index
}

// A tag without a factory is tried again with each further block of its sub-stream, and each try
// uses up an index. Changing that would shift the indices of the chunks that follow.
TEST_F(MultiStreamFixture, AnUnknownTagTakesAnIndexPerBlockAndANestedMultiStreamIsDropped) {
  Bytes unknown = record(test_chunks::Unknown, 0, 0, bodyOf(Bytes(10, 1)));
  Bytes nested = record(Tags::MultiStream, 0, 0, Bytes{0, 0, 0, 0});
  Bytes body;
  put32(body, 3);
  block(body, 0, slice(unknown, 0, 13));   // index 2, no chunk
  block(body, 1, nested);                  // index 3, made and dropped
  block(body, 0, slice(unknown, 13, 5));   // index 4, still no chunk
  block(body, 0, slice(unknown, 18, 9));   // index 5
  block(body, 2, record(test_chunks::Stored, 0, 0, bodyOf({7})));  // index 6
  EXPECT_TRUE(readBody(body));
  std::vector<Chunk*> made = children();
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0]->objectIndex(), 6);
  EXPECT_EQ(payloadOf(made[0]), Bytes{7});
  // The indices used up by failed or dropped chunks stay empty in the table and are not handed out
  // again.
  for (int32_t i = 2; i < 6; ++i) EXPECT_EQ(document.entry(i), nullptr) << i;
  EXPECT_EQ(document.nextObjectIndex(), 8);  // one deferred body
}

TEST_F(MultiStreamFixture, ABlockLongerThanTheBodyDoesNotGrowTheBuffer) {
  Bytes body;
  put32(body, 1);
  put32(body, 0);
  put32(body, 0x7FFFFFF0);  // claims far more than follows
  // These are 19 bytes (13 + 4 + 2) against a claimed length of nearly 2 GiB. The input's end has
  // to count as the block's end, with the bytes that did arrive still delivered.
  putBytes(body, record(test_chunks::Stored, 0, 0, bodyOf({1, 2})));
  EXPECT_TRUE(readBody(body));
  std::vector<Chunk*> made = children();
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(payloadOf(made[0]), (Bytes{1, 2}));
}

TEST_F(MultiStreamFixture, AHugeCountCostsOnlyTheSubStreamsThatOccur) {
  Bytes body;
  put32(body, 0x7FFFFFFFu);
  // The highest number this count allows, one below it. A table sized by the count would need over
  // two billion slots here.
  block(body, 0x7FFFFFFE, record(test_chunks::Stored, 0, 0, bodyOf({2})));
  block(body, 0, record(test_chunks::Stored, 0, 0, bodyOf({1})));
  endMarker(body, 5);  // an end marker for a sub-stream that never received bytes does nothing
  EXPECT_TRUE(readBody(body));
  std::vector<Chunk*> made = children();
  ASSERT_EQ(made.size(), 2u);
  EXPECT_EQ(payloadOf(made[0]), Bytes{2});
  // Indices follow the order of arrival, so sub-stream 0x7FFFFFFE, which came first, gets 2 and
  // sub-stream 0 gets 3.
  EXPECT_EQ(made[0]->objectIndex(), 2);
  EXPECT_EQ(payloadOf(made[1]), Bytes{1});
  EXPECT_EQ(made[1]->objectIndex(), 3);
  // The deferred bodies are read in stream order: sub-stream 0 first.
  std::vector<const Chunk*> reads;
  for (const Entry& e : log) {
    if (e.kind == Entry::ReadBody) reads.push_back(e.chunk);
  }
  EXPECT_EQ(reads, (std::vector<const Chunk*>{made[1], made[0]}));
}

TEST_F(MultiStreamFixture, ManySubStreamsInDescendingOrderAreAllDelivered) {
  const int32_t count = 3000;
  Bytes body;
  put32(body, static_cast<uint32_t>(count));
  for (int32_t j = count - 1; j >= 0; --j) {
    // The payload is the number's low byte: sub-stream 2999 carries 183.
    block(body, j, record(test_chunks::Stored, 0, 0, bodyOf({static_cast<uint8_t>(j)})));
  }
  EXPECT_TRUE(readBody(body));
  std::vector<Chunk*> made = children();
  ASSERT_EQ(made.size(), static_cast<size_t>(count));
  EXPECT_EQ(payloadOf(made[0]), Bytes{static_cast<uint8_t>(count - 1)});
  // Each of the 3000 sub-streams takes two indices, one for the chunk and one for its deferred
  // body, so the next is 2 + 6000 = 6002.
  EXPECT_EQ(document.nextObjectIndex(), 2 + 2 * count);
}

// --- A body the LZ codec decodes -----------------------------------------------------------------------------

// Reads `bytes` as the body of a multi-stream chunk that `document`'s root holds (*carrier): `packed`, an LZ-packed
// body, read as a record's reader hands it over (a record's sub-stream and its packing stream); else the body itself,
// read through a plain root. Returns what readBody returned.
bool readAsCarriedBody(ChunkDocument& document, const Bytes& bytes, bool packed, MultiStreamChunk** carrier) {
  test_chunks::enterAsRoot(document);
  *carrier = new MultiStreamChunk;
  int32_t index = document.takeIndex();
  (*carrier)->setIndex(index);
  document.setEntry(index, *carrier);
  document.appendChildren(*carrier);
  SegmentedBuffer input;
  {
    ChunkStream writer(&input, true);
    if (packed) writer.writeInt32(static_cast<int32_t>(bytes.size()));
    if (!bytes.empty()) writer.writeBytes(bytes.data(), static_cast<int32_t>(bytes.size()));
  }
  ChunkStream root(&input, false);
  if (!packed) return (*carrier)->readBody(&root);
  ChunkStream record(&root);
  ChunkStream body(&record, 1);
  return (*carrier)->readBody(&body);
}

// What reading `bytes` as a multi-stream body did, as text: the result, every logged entry (chunks named by the
// order in which they first appear), each child made with what it holds, and the next object index; `packed` as
// readAsCarriedBody takes it.
std::string transcriptOf(const Bytes& bytes, bool packed) {
  std::vector<Entry> log;
  test_chunks::eventLog() = &log;
  ChunkDocument document;
  MultiStreamChunk* carrier = nullptr;
  const bool ok = readAsCarriedBody(document, bytes, packed, &carrier);
  std::map<const Chunk*, int> names;
  auto name = [&](const Chunk* chunk) {
    auto found = names.emplace(chunk, static_cast<int>(names.size()));
    return std::to_string(found.first->second);
  };
  std::string out = ok ? "ok" : "failed";
  for (const Entry& e : log) {
    out += "\n" + std::to_string(e.kind) + " " + std::to_string(e.code) + " chunk " + name(e.chunk) + " " +
           std::to_string(e.available) + "/" + std::to_string(e.total) + (e.final ? " final" : "");
  }
  for (Chunk* chunk = document.firstChild(); chunk != nullptr; chunk = chunk->nextSibling()) {
    if (chunk == carrier) continue;
    out += "\nchild " + name(chunk) + " index " + std::to_string(chunk->objectIndex());
    if (chunk->isA(Tags::File)) {
      FileChunk* member = static_cast<FileChunk*>(chunk);
      int32_t size = 0;
      const uint8_t* contents = member->contents(&size);
      out += std::string(" file ") + (member->name() != nullptr ? member->name() : "(none)") +
             (member->contentsComplete() ? " complete " : " incomplete ") +
             test_bytes::hex(contents != nullptr ? Bytes(contents, contents + size) : Bytes());
    } else {
      const TestChunk* test = static_cast<const TestChunk*>(chunk);
      out += " reads " + std::to_string(test->bodyReads) + " payload " + test_bytes::hex(test->payload) +
             " streamed " + test_bytes::hex(test->streamed);
    }
  }
  out += "\nnext index " + std::to_string(document.nextObjectIndex());
  test_chunks::eventLog() = nullptr;
  return out;
}

// The bytes the LZ codec makes of `packed` as a record's body: what a reader of the body gets before its first
// short read.
Bytes decodedBody(const Bytes& packed) {
  SegmentedBuffer input;
  {
    ChunkStream writer(&input, true);
    writer.writeInt32(static_cast<int32_t>(packed.size()));
    if (!packed.empty()) writer.writeBytes(packed.data(), static_cast<int32_t>(packed.size()));
  }
  ChunkStream root(&input, false);
  ChunkStream record(&root);
  ChunkStream body(&record, 1);
  Bytes out;
  uint8_t piece[4096];
  for (;;) {
    int32_t got = body.readBytes(piece, sizeof piece);
    out.insert(out.end(), piece, piece + got);
    if (got < static_cast<int32_t>(sizeof piece)) return out;
  }
}

Bytes lzPacked(const Bytes& body) {
  LzCodec codec(nullptr, LzMode::Fast);
  int32_t length = 0;
  uint8_t* data = nullptr;
  EXPECT_TRUE(codec.encode(static_cast<int32_t>(body.size()), body.data(), &length, &data));
  Bytes out(data, data + length);
  std::free(data);
  return out;
}

// Bytes that LZ packing partly shrinks: runs from a small alphabet and stretches repeated from earlier.
Bytes mixedBytes(size_t count, uint32_t seed) {
  Bytes out;
  uint32_t state = seed;
  auto next = [&state] {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  };
  while (out.size() < count) {
    if (out.size() > 64 && next() % 3 == 0) {
      size_t from = out.size() - 1 - next() % (out.size() < 3000 ? out.size() - 1 : 3000);
      for (uint32_t k = 3 + next() % 30; k > 0 && out.size() < count; --k) out.push_back(out[from++]);
    } else {
      out.push_back(static_cast<uint8_t>('a' + next() % 12));
    }
  }
  return out;
}

// A body long enough to cross two of the reader's 64 KiB pages, with everything the loop tells apart: blocks of
// 1 to 1500 bytes and one of 70000, headers cut across blocks, a record of a tag without a factory, a nested
// multi-stream, a progressive chunk, a file member, an end marker before the last block of a sub-stream and end
// markers for sub-streams that never received bytes.
Bytes longBody() {
  FileChunk member;
  member.setName("member.bin");
  Bytes contents = mixedBytes(30000, 7);
  member.setContents(contents.data(), static_cast<int32_t>(contents.size()));
  std::vector<Bytes> records = {
      record(test_chunks::Stored, 0, 0, bodyOf(mixedBytes(70000, 1))),
      record(test_chunks::Progressive, 0, 0, mixedBytes(20000, 2)),
      record(test_chunks::Unknown, 0, 0, bodyOf(mixedBytes(3000, 3))),
      record(Tags::File, 0, 0, test_records::bodyBytes(member)),
      record(Tags::MultiStream, 0, 0, Bytes{1, 0, 0, 0}),
      record(test_chunks::Stored, 0, 0, bodyOf(mixedBytes(25000, 4))),
  };
  Bytes body;
  put32(body, static_cast<uint32_t>(records.size() + 2));
  endMarker(body, 7);
  std::vector<size_t> sent(records.size(), 0);
  uint32_t state = 99;
  auto next = [&state] {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  };
  bool bigSent = false;
  for (bool more = true; more;) {
    more = false;
    for (size_t j = 0; j < records.size(); ++j) {
      size_t left = records[j].size() - sent[j];
      if (left == 0) continue;
      more = true;
      size_t n = 1 + next() % 1500;
      if (j == 0 && !bigSent && sent[0] > 1000) {
        n = 70000;
        bigSent = true;
      }
      if (n > left) n = left;
      block(body, static_cast<int32_t>(j), slice(records[j], sent[j], n));
      sent[j] += n;
      if (sent[j] == records[j].size() && j != 5) endMarker(body, static_cast<int32_t>(j));
    }
  }
  endMarker(body, 6);
  return body;
}

struct PackedBodyCase {
  const char* name;
  Bytes body;
  size_t cutStep;  // packed lengths tried: every cutStep-th, and the last 40
};

void PrintTo(const PackedBodyCase& c, std::ostream* out) { *out << c.name; }

class MultiStreamPackedBody : public ::testing::TestWithParam<PackedBodyCase> {};

// A body the LZ codec decodes is read a page at a time and its blocks taken from there; reading it must do exactly
// what reading the decoded bytes through a plain stream does (a block at a time, the bytes in pieces): whole, cut
// at many lengths of its packed bytes and with bits flipped across them, in every entry, child and index.
TEST_P(MultiStreamPackedBody, ReadsAsItsDecodedBytesReadPlainly) {
  ASSERT_TRUE(test_chunks::registerAll());
  const Bytes packed = lzPacked(GetParam().body);
  ASSERT_EQ(decodedBody(packed), GetParam().body);
  std::vector<Bytes> variants = {packed};
  const size_t step = GetParam().cutStep;
  for (size_t length = 0; length < packed.size(); length += step) variants.push_back(slice(packed, 0, length));
  for (size_t length = packed.size() > 40 ? packed.size() - 40 : 0; length < packed.size(); ++length) {
    variants.push_back(slice(packed, 0, length));
  }
  for (size_t at = 0; at < packed.size(); at += packed.size() / 60 + 1) {
    Bytes flipped = packed;
    flipped[at] = static_cast<uint8_t>(flipped[at] ^ (1u << (at % 8)));
    variants.push_back(flipped);
  }
  for (const Bytes& variant : variants) {
    std::string plain = transcriptOf(decodedBody(variant), false);
    ASSERT_EQ(transcriptOf(variant, true), plain) << variant.size() << " packed bytes";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, MultiStreamPackedBody,
    ::testing::Values(PackedBodyCase{"Example", exampleBody(record(test_chunks::Stored, 0, 0, bodyOf(Bytes(20, 0x5A))),
                                                            record(test_chunks::Progressive, 0, 0, {})),
                                     1},
                      PackedBodyCase{"Long", longBody(), 997}),
    [](const ::testing::TestParamInfo<PackedBodyCase>& info) { return std::string(info.param.name); });

// --- Members that take their bodies in pieces --------------------------------------------------------------------

// Record tags for file members that take their bodies in pieces as the blocks arrive, and for members that (as a
// chunk class that changes how it reads would) read them whole at their turn: members that only check, and members
// that keep their contents.
constexpr FourCC kPiecesMember = makeFourCC("CHKP");
constexpr FourCC kWholeMember = makeFourCC("CHKW");
constexpr FourCC kKeptPiecesMember = makeFourCC("KEPP");
constexpr FourCC kKeptWholeMember = makeFourCC("KEPW");

class WholeBodyMember : public FileChunk {
 public:
  explicit WholeBodyMember(bool keep) : FileChunk(keep) {}
  bool takesBodyPieces() const override { return false; }
};

class KeptPiecesMember : public FileChunk {
 public:
  KeptPiecesMember() : FileChunk(true) {}
  bool takesBodyPieces() const override { return true; }
};

bool registerPiecesMembers() {
  static const bool done =
      ChunkTypeRegistry::registerFactory(kPiecesMember,
                                         [] { return static_cast<Chunk*>(new (std::nothrow) FileChunk(false)); }) &&
      ChunkTypeRegistry::registerFactory(
          kWholeMember, [] { return static_cast<Chunk*>(new (std::nothrow) WholeBodyMember(false)); }) &&
      ChunkTypeRegistry::registerFactory(kKeptPiecesMember,
                                         [] { return static_cast<Chunk*>(new (std::nothrow) KeptPiecesMember); }) &&
      ChunkTypeRegistry::registerFactory(
          kKeptWholeMember, [] { return static_cast<Chunk*>(new (std::nothrow) WholeBodyMember(true)); });
  return done;
}

// What a load of `bytes` as a multi-stream body (LZ-packed when `packed`) leaves: the result, each child's index
// and everything a member tells (its contents by count and CRC-32 of their own), the next index, and the
// dataArrived calls of the progressive chunks.
std::string membersTranscript(const Bytes& bytes, bool packed) {
  std::vector<Entry> log;
  test_chunks::eventLog() = &log;
  ChunkDocument document;
  MultiStreamChunk* carrier = nullptr;
  const bool ok = readAsCarriedBody(document, bytes, packed, &carrier);
  std::string out = ok ? "ok" : "failed";
  for (Chunk* chunk = document.firstChild(); chunk != nullptr; chunk = chunk->nextSibling()) {
    if (chunk == carrier) continue;
    out += "\nindex " + std::to_string(chunk->objectIndex());
    if (!chunk->isA(Tags::File)) continue;
    const FileChunk* member = static_cast<const FileChunk*>(chunk);
    int32_t size = -1;
    out += std::string(" name ") + (member->name() != nullptr ? member->name() : "(none)") + " size " +
           std::to_string(member->contentSize()) + " held " + std::to_string(member->heldSize()) + " crc " +
           std::to_string(member->contentCrc()) + (member->contentsComplete() ? " complete" : " incomplete") +
           (member->outOfMemory() ? " out of memory" : "");
    const uint8_t* contents = member->contents(&size);
    if (contents != nullptr) {
      out += " contents " + std::to_string(size) + " " + std::to_string(Crc32::update(0, contents, size_t(size)));
    }
  }
  for (const Entry& e : log) {
    if (e.kind != Entry::DataArrived) continue;
    out += "\narrived " + std::to_string(e.available) + "/" + std::to_string(e.total) + (e.final ? " final" : "");
  }
  out += "\nnext index " + std::to_string(document.nextObjectIndex());
  test_chunks::eventLog() = nullptr;
  return out;
}

// A member's body as the bytes say: size field, name length and characters, contents.
Bytes memberBody(int32_t size, int32_t nameLength, const std::string& name, const Bytes& contents) {
  Bytes body;
  put32(body, static_cast<uint32_t>(size));
  put32(body, static_cast<uint32_t>(nameLength));
  putBytes(body, Bytes(name.begin(), name.end()));
  putBytes(body, contents);
  return body;
}

struct PiecesCase {
  const char* name;
  std::vector<Bytes> bodies;  // the members' bodies, in sub-streams 0, 1, ...
  size_t blockBytes;          // 0: the writer's schedule (the 13-byte header alone, then pieces of 500)
};

void PrintTo(const PiecesCase& c, std::ostream* out) { *out << c.name; }

// The members' records (tag `tag`) interleaved as blocks, with a progressive chunk in the last sub-stream.
Bytes piecesBody(const PiecesCase& c, FourCC tag) {
  std::vector<Bytes> records;
  for (const Bytes& body : c.bodies) records.push_back(record(tag, 0, 0, body));
  records.push_back(record(test_chunks::Progressive, 0, 0, mixedBytes(900, 5)));
  Bytes out;
  put32(out, static_cast<uint32_t>(records.size()));
  std::vector<size_t> sent(records.size(), 0);
  for (bool more = true; more;) {
    more = false;
    for (size_t j = 0; j < records.size(); ++j) {
      size_t left = records[j].size() - sent[j];
      if (left == 0) continue;
      more = true;
      size_t n = c.blockBytes != 0 ? c.blockBytes : (sent[j] == 0 ? 13 : 500);
      if (n > left) n = left;
      block(out, static_cast<int32_t>(j), slice(records[j], sent[j], n));
      sent[j] += n;
      if (sent[j] == records[j].size()) endMarker(out, static_cast<int32_t>(j));
    }
  }
  return out;
}

class MultiStreamMemberPieces : public ::testing::TestWithParam<PiecesCase> {};

// A member that takes its body in pieces ends exactly as one that reads it whole at its turn, with the same
// indices and calls around it: whole, cut at every length (stored and LZ-packed) and with a byte changed; members
// that only check and members that keep their contents.
TEST_P(MultiStreamMemberPieces, EndsAsAWholeRead) {
  ASSERT_TRUE(test_chunks::registerAll());
  ASSERT_TRUE(registerPiecesMembers());
  for (bool keep : {false, true}) {
    SCOPED_TRACE(keep ? "members that keep their contents" : "members that only check");
    const Bytes pieces = piecesBody(GetParam(), keep ? kKeptPiecesMember : kPiecesMember);
    const Bytes whole = piecesBody(GetParam(), keep ? kKeptWholeMember : kWholeMember);
    ASSERT_EQ(pieces.size(), whole.size());
    const size_t step = pieces.size() / 400 + 1;
    for (size_t length = 0; length <= pieces.size(); length += (length < 200 ? 1 : step)) {
      ASSERT_EQ(membersTranscript(slice(pieces, 0, length), false), membersTranscript(slice(whole, 0, length), false))
          << "cut at " << length;
    }
    for (size_t at = 4; at < pieces.size(); at += pieces.size() / 150 + 1) {
      Bytes changedPieces = pieces;
      Bytes changedWhole = whole;
      changedPieces[at] = changedWhole[at] = static_cast<uint8_t>(pieces[at] ^ 0x5A);
      ASSERT_EQ(membersTranscript(changedPieces, false), membersTranscript(changedWhole, false))
          << "changed at " << at;
    }
    const Bytes packedPieces = lzPacked(pieces);
    const Bytes packedWhole = lzPacked(whole);
    ASSERT_EQ(membersTranscript(packedPieces, true), membersTranscript(packedWhole, true));
    for (size_t length = 0; length < packedPieces.size(); length += packedPieces.size() / 50 + 1) {
      ASSERT_EQ(membersTranscript(slice(packedPieces, 0, length), true),
                membersTranscript(decodedBody(slice(packedPieces, 0, length)), false))
          << "packed, cut at " << length;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Members, MultiStreamMemberPieces,
    ::testing::Values(
        PiecesCase{"WritersSchedule",
                   {memberBody(30000, 10, "member.bin", mixedBytes(30000, 7)),
                    memberBody(1200, 5, "b.txt", mixedBytes(1200, 8))},
                   0},
        PiecesCase{"OneByteBlocks", {memberBody(300, 5, "a.txt", mixedBytes(300, 9))}, 1},
        PiecesCase{"ContentsBeyondOneBlock", {memberBody(200000, 5, "g.bin", mixedBytes(200000, 17))}, 0},
        PiecesCase{"SevenByteBlocks",
                   {memberBody(2000, 5, "a.txt", mixedBytes(2000, 10)), memberBody(0, 0, "", {})},
                   7},
        PiecesCase{"EmptyAndNegativeSizes",
                   {memberBody(0, 5, "e.txt", {}), memberBody(-5, 5, "n.txt", mixedBytes(40, 11))},
                   0},
        PiecesCase{"SizeBeyondOrShortOfTheContents",
                   {memberBody(50000, 5, "l.txt", mixedBytes(3000, 12)),
                    memberBody(100, 5, "s.txt", mixedBytes(3000, 13))},
                   0},
        PiecesCase{"NameLengthsThatNeverArriveOrAreNegative",
                   {memberBody(400, 1 << 20, "x", mixedBytes(400, 14)),
                    memberBody(400, 2000, "y", mixedBytes(400, 15)), memberBody(400, -3, "z", mixedBytes(400, 16))},
                   0}),
    [](const ::testing::TestParamInfo<PiecesCase>& info) { return std::string(info.param.name); });

// --- Writer -----------------------------------------------------------------------------------------------------

struct Block {
  int32_t stream;
  int32_t length;
};

// Reads the count, then steps from block to block by 8 plus the length. The body must hold at
// least the count word.
std::vector<Block> blocksOf(const Bytes& body, int32_t* count) {
  std::vector<Block> out;
  *count = static_cast<int32_t>(wordAt(body, 0));
  size_t at = 4;
  while (at + 8 <= body.size()) {
    Block b{static_cast<int32_t>(wordAt(body, at)), static_cast<int32_t>(wordAt(body, at + 4))};
    out.push_back(b);
    // A negative length counts as 0, so the cast cannot wrap and each step moves on by at least 8
    // bytes.
    at += 8 + static_cast<size_t>(b.length > 0 ? b.length : 0);
  }
  // Fails for leftover bytes as well as for a last block whose length runs past the end.
  EXPECT_EQ(at, body.size());
  return out;
}

Bytes writtenBody(MultiStreamChunk& writer) {
  bool ok = false;
  Bytes body = test_records::bodyBytes(writer, &ok);
  EXPECT_TRUE(ok);
  return body;
}

// One expected block order. The ends are shifted by one so that sub-stream 0 can be marked as
// well: -1 ends sub-stream 0 and -3 ends sub-stream 2. A maxActive of 0 sets no limit.
struct ScheduleCase {
  const char* name;
  int32_t maxActive;
  std::vector<int32_t> streams;  // stream numbers of the blocks after the three headers; -N-1 marks N's end
};

class MultiStreamWriter : public ::testing::TestWithParam<ScheduleCase> {};

TEST_P(MultiStreamWriter, EmitsTheHeadersFirstThenBlocksByActiveSlots) {
  ASSERT_TRUE(test_chunks::registerAll());
  const ScheduleCase& c = GetParam();
  // Record sizes: 13 + 4 + 983 = 1000 (header, then 500, 487); 13 + 4 + 483 = 500 (487); 13 + 4 = 17 (4).
  TestChunk* a = newChunk(test_chunks::Stored, Bytes(983, 1));
  TestChunk* b = newChunk(test_chunks::Stored, Bytes(483, 2));
  TestChunk* d = newChunk(test_chunks::Stored, Bytes());
  // The sibling links define the chain, and the position in it is the sub-stream's number: a is 0,
  // b is 1, d is 2.
  a->setNext(b);
  b->setNext(d);
  MultiStreamChunk writer;
  writer.setSources(a, c.maxActive);
  int32_t count = 0;
  std::vector<Block> blocks = blocksOf(writtenBody(writer), &count);
  EXPECT_EQ(count, 3);
  ASSERT_GE(blocks.size(), 3u);
  for (int32_t j = 0; j < 3; ++j) {
    EXPECT_EQ(blocks[j].stream, j);
    EXPECT_EQ(blocks[j].length, 13);
  }
  std::vector<int32_t> rest;
  for (size_t i = 3; i < blocks.size(); ++i) {
    rest.push_back(blocks[i].length > 0 ? blocks[i].stream : -blocks[i].stream - 1);
  }
  EXPECT_EQ(rest, c.streams);
  // The chunks still belong to the test after writing. They are unlinked first, so none of them
  // points to a freed sibling while it is destroyed.
  a->setNext(nullptr);
  b->setNext(nullptr);
  delete a;
  delete b;
  delete d;
}

// With two slots, 0 sends 500 bytes and 1 sends its 487, then 0 sends its last 487. Sub-stream 1
// ends and 2 takes over its slot at once, sending 4 bytes before the end of 0 comes up. Without a
// limit, 2 takes part from the first round.
INSTANTIATE_TEST_SUITE_P(Schedules, MultiStreamWriter,
                         ::testing::Values(ScheduleCase{"OneActive", 1, {0, 0, -1, 1, -2, 2, -3}},
                                           ScheduleCase{"TwoActive", 2, {0, 1, 0, -2, 2, -1, -3}},
                                           ScheduleCase{"Unlimited", 0, {0, 1, 2, 0, -2, -3, -1}}),
                         [](const ::testing::TestParamInfo<ScheduleCase>& info) { return info.param.name; });

class MultiStreamPlan : public MultiStreamFixture, public ::testing::WithParamInterface<int32_t> {};

TEST_P(MultiStreamPlan, TheWrittenBodyReadsBackWithThePlannedIndices) {
  TestChunk* a = newChunk(test_chunks::Lz, Bytes(1200, 'a'));  // carried bodies are stored
  TestChunk* b = newChunk(test_chunks::Empty);
  TestChunk* u = new TestChunk(test_chunks::Unknown);  // no factory: the reader takes an index per block
  // After the 13-byte header 1704 bytes remain, which go out as 500, 500, 500 and 204. With the
  // header block that makes five blocks with bytes, each costing the reader an index.
  u->payload = Bytes(1700, 'u');
  TestChunk* d = newChunk(test_chunks::Stored, Bytes(3, 'd'));
  a->setNext(b);
  b->setNext(u);
  u->setNext(d);
  MultiStreamChunk writer;
  writer.setSources(a, GetParam());
  Bytes body = writtenBody(writer);
  int32_t base = carrier->objectIndex();
  ASSERT_EQ(document.nextObjectIndex(), base + 1);
  EXPECT_TRUE(readBody(body));
  // The writer must foresee how many indices the reader takes, including those spent on deferred
  // bodies and on the unknown tag.
  EXPECT_EQ(document.nextObjectIndex(), base + 1 + writer.indicesTaken());
  std::vector<Chunk*> made = children();
  ASSERT_EQ(made.size(), 3u);
  TestChunk* sources[] = {a, b, d};
  // Number 2 is absent because the unknown tag yields no chunk on reading.
  int32_t sourceNumbers[] = {0, 1, 3};
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(made[k]->tag(), sources[k]->tag());
    EXPECT_EQ(payloadOf(made[k]), sources[k]->payload);
    EXPECT_EQ(made[k]->objectIndex(), base + writer.carriedIndexOffset(sourceNumbers[k]));
  }
  // An offset of 0 would be the multi-stream chunk itself, so it stands for a carried record that
  // becomes no chunk.
  EXPECT_EQ(writer.carriedIndexOffset(2), 0);
  EXPECT_EQ(writer.carriedIndexOffset(0), 1);
  for (Chunk* chunk = a; chunk != nullptr;) {
    Chunk* next = chunk->nextSibling();
    chunk->setNext(nullptr);
    delete chunk;
    chunk = next;
  }
}

INSTANTIATE_TEST_SUITE_P(MaxActive, MultiStreamPlan, ::testing::Values(1, 2, 0));

// --- The streamed record ------------------------------------------------------------------------------------------

// Hands out test chunks' bodies from copies of their payloads, and keeps count: bodies opened and closed, the most
// open at once. `changeOnReopen`: a body opened again delivers one byte changed, as a file edited between the
// writer's two passes would.
class CountingBodies : public BodySource {
 public:
  // Produces the same bytes as TestChunk::writeBody, a length word and the payload, since records
  // from a source are compared with staged ones. An empty chunk is turned away before anything is
  // counted.
  ChunkStream* openBody(Chunk* chunk, int32_t* size) override {
    if (chunk->tag() == test_chunks::Empty) return nullptr;  // staged through writeBody
    int times = ++opens[chunk];
    Bytes body;
    put32(body, static_cast<uint32_t>(payloadOf(chunk).size()));
    putBytes(body, payloadOf(chunk));
    // Flips a bit of the last payload byte. The size stays the same and, with more than 4 bytes,
    // the length word is untouched, so only the content gives the change away.
    if (changeOnReopen && times > 1 && body.size() > 4) body.back() ^= 1;
    SegmentedBuffer* buffer = new SegmentedBuffer;
    buffer->append(body.data(), static_cast<int32_t>(body.size()));
    // The stream reads from this buffer, so it is kept until the source is destroyed and not freed
    // in closeBody. The source must therefore outlive the streams it handed out.
    buffers.push_back(buffer);
    *size = static_cast<int32_t>(body.size());
    ++open;
    if (open > mostOpen) mostOpen = open;
    return new ChunkStream(buffer, false);
  }
  void closeBody(ChunkStream* body) override {
    --open;
    ++closed;
    delete body;
  }
  ~CountingBodies() override {
    for (SegmentedBuffer* buffer : buffers) delete buffer;
  }

  bool changeOnReopen = false;
  std::map<Chunk*, int> opens;
  int open = 0;
  int mostOpen = 0;
  int closed = 0;

 private:
  std::vector<SegmentedBuffer*> buffers;
};

// A chain of test chunks, destroyed with the fixture.
class Carried {
 public:
  explicit Carried(const std::vector<Bytes>& payloads) {
    Chunk* last = nullptr;
    for (const Bytes& payload : payloads) {
      // An empty payload picks the kind that writes no body at all; a Stored chunk would still
      // write a length word of 0.
      Chunk* chunk = newChunk(payload.empty() ? test_chunks::Empty : test_chunks::Stored, payload);
      if (last == nullptr) {
        first = chunk;
      } else {
        last->setNext(chunk);
      }
      last = chunk;
    }
  }
  ~Carried() {
    for (Chunk* chunk = first; chunk != nullptr;) {
      Chunk* next = chunk->nextSibling();
      chunk->setNext(nullptr);
      delete chunk;
      chunk = next;
    }
  }
  Chunk* first = nullptr;
};

// Both ways of writing get the same parent index, attachment flag and mode, so any difference in
// the bytes comes from the way the record is made.
Bytes recordBytes(MultiStreamChunk& writer, bool streamed, LzMode mode, bool* ok) {
  SegmentedBuffer buffer;
  {
    // The inner scope ends the writing root before the buffer is drained.
    ChunkStream stream(&buffer, true);
    *ok = streamed ? writer.writeStreamedRecord(&stream, 3, false, mode)
                   : writer.writeRecord(&stream, 3, false, mode, false);
  }
  return test_bytes::drain(buffer);
}

struct StreamedCase {
  const char* name;
  std::vector<Bytes> payloads;
  uint8_t packing;  // the multi-stream chunk's packing attribute
};

// How the record is made: bodies staged or from a source, the packed body spooled to a file or made twice.
enum class Making { Staged, FromSource, FromSourceSpooled };

const char* makingName(Making making) {
  return making == Making::Staged ? "_Staged" : making == Making::FromSource ? "_Source" : "_SourceSpooled";
}

class MultiStreamStreamedRecord
    : public ::testing::TestWithParam<std::tuple<StreamedCase, int32_t, LzMode, Making>> {};

// The record made as it is written is Chunk::writeRecord's, byte for byte, and so is the index plan: whether the
// body is packed or (packing not making it smaller) stored, the bodies staged or handed out by a source, the packed
// body spooled or made twice.
TEST_P(MultiStreamStreamedRecord, IsTheRecordWriteRecordWrites) {
  ASSERT_TRUE(test_chunks::registerAll());
  const StreamedCase& c = std::get<0>(GetParam());
  const int32_t maxActive = std::get<1>(GetParam());
  const LzMode mode = std::get<2>(GetParam());
  const Making making = std::get<3>(GetParam());
  Carried chain(c.payloads);
  MultiStreamChunk reference;
  reference.setPacking(c.packing);
  reference.setSources(chain.first, maxActive);
  bool ok = false;
  Bytes expected = recordBytes(reference, false, mode, &ok);
  ASSERT_TRUE(ok);

  CountingBodies bodies;
  MultiStreamChunk writer;
  writer.setPacking(c.packing);
  writer.setSources(chain.first, maxActive);
  if (making != Making::Staged) writer.setBodySource(&bodies);
  // A scratch file of the test's own: the runtime's nameless one (tmpfile) now and then fails to open under Wine
  // when many test processes make theirs at once.
  static int spools = 0;
  const std::string spoolPath = testing::TempDir() + "multi_stream_spool_" + std::to_string(++spools);
  std::FILE* spool = nullptr;
  if (making == Making::FromSourceSpooled) {
    spool = std::fopen(spoolPath.c_str(), "w+b");
    ASSERT_NE(spool, nullptr) << spoolPath;
    std::fputs("what the spool held before", spool);
    writer.setSpool(spool);
  }
  Bytes written = recordBytes(writer, true, mode, &ok);
  if (spool != nullptr) {
    std::fclose(spool);
    std::remove(spoolPath.c_str());
  }
  ASSERT_TRUE(ok);
  ASSERT_EQ(written.size(), expected.size());
  EXPECT_TRUE(written == expected);
  EXPECT_EQ(written[12] & 0x7F, expected[12] & 0x7F);
  EXPECT_EQ(writer.indicesTaken(), reference.indicesTaken());
  for (int32_t j = 0; j < static_cast<int32_t>(c.payloads.size()); ++j) {
    EXPECT_EQ(writer.carriedIndexOffset(j), reference.carriedIndexOffset(j)) << j;
  }
  // Every body opened went back to the source, each once per pass over the records: one for word run-length
  // packing (it packs a held body) and for a packed body spooled, else a measuring pass and a writing one.
  EXPECT_EQ(bodies.open, 0);
  const bool packed = !written.empty() && (written[12] & 0x7F) == 1;
  const int passes = c.packing == 2 || (packed && making == Making::FromSourceSpooled) ? 1 : 2;
  int opened = 0;
  for (const auto& entry : bodies.opens) {
    EXPECT_EQ(entry.second, passes);
    opened += entry.second;
  }
  EXPECT_EQ(bodies.closed, opened);
}

Bytes repeated(size_t size) {
  Bytes bytes(size);
  // The index stays within 0 to 6, the seven characters before the terminator. The short cycle is
  // what lets the larger bodies pack smaller.
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>("torvix "[i % 7]);
  return bytes;
}

// 6 cases, 3 slot limits, 2 modes and 3 ways of making give 108 tests. They include an empty
// chain, where setSources gets null, and a one-byte payload between larger ones.
INSTANTIATE_TEST_SUITE_P(
    Bodies, MultiStreamStreamedRecord,
    ::testing::Combine(
        ::testing::Values(StreamedCase{"None", {}, 1}, StreamedCase{"OneEmpty", {Bytes()}, 1},
                          StreamedCase{"Packed", {repeated(3000), Bytes(), repeated(1), repeated(20000)}, 1},
                          // Noise does not pack smaller: the record goes stored and says so.
                          StreamedCase{"Noise", {test_bytes::noise(5000, 1), test_bytes::noise(777, 2)}, 1},
                          StreamedCase{"Stored", {repeated(1200), repeated(13)}, 0},
                          StreamedCase{"WordRunLength", {repeated(1200), Bytes(600, 0)}, 2}),
        ::testing::Values(0, 1, 2), ::testing::Values(LzMode::Optimal, LzMode::Fast),
        ::testing::Values(Making::Staged, Making::FromSource, Making::FromSourceSpooled)),
    [](const ::testing::TestParamInfo<std::tuple<StreamedCase, int32_t, LzMode, Making>>& info) {
      return std::string(std::get<0>(info.param).name) + "_Active" + std::to_string(std::get<1>(info.param)) +
             (std::get<2>(info.param) == LzMode::Optimal ? "_Optimal" : "_Fast") +
             makingName(std::get<3>(info.param));
    });

// The length word is written before the body it measured in the first pass: a body that comes back otherwise in the
// second pass makes the record false, however the sizes agree.
TEST(MultiStreamStreamedRecordFailures, ABodyThatChangesBetweenThePassesFails) {
  ASSERT_TRUE(test_chunks::registerAll());
  Carried chain({repeated(3000), repeated(700)});
  CountingBodies bodies;
  bodies.changeOnReopen = true;
  MultiStreamChunk writer;
  writer.setSources(chain.first, 0);
  writer.setBodySource(&bodies);
  // Starts as true, so a false can only come from the writer.
  bool ok = true;
  recordBytes(writer, true, LzMode::Optimal, &ok);
  EXPECT_FALSE(ok);
  // A record that fails must still give back each body it opened.
  EXPECT_EQ(bodies.open, 0);
}

TEST(MultiStreamStreamedRecordFailures, ASpoolThatCannotBeWrittenFails) {
  ASSERT_TRUE(test_chunks::registerAll());
  Carried chain({repeated(3000), repeated(700)});
  // Writing to a file opened for reading only fails, which stands in for a spool that cannot take
  // the packed body.
  std::FILE* readOnly = std::fopen("/dev/null", "rb");
  ASSERT_NE(readOnly, nullptr);
  MultiStreamChunk writer;
  writer.setSources(chain.first, 0);
  writer.setSpool(readOnly);
  bool ok = true;
  recordBytes(writer, true, LzMode::Fast, &ok);
  std::fclose(readOnly);
  EXPECT_FALSE(ok);
}

TEST(MultiStreamStreamedRecordFailures, ABodyThatCannotBeWrittenFails) {
  ASSERT_TRUE(test_chunks::registerAll());
  Carried chain({repeated(30), repeated(40)});
  // The chunk still writes its bytes and only then returns false, so the writer has to heed the
  // result and not just the bytes. It is the second in the chain, after one that succeeds.
  static_cast<TestChunk*>(chain.first->nextSibling())->writeResult = false;
  // 0 takes the stored path and 1 the packed one; each has to pass the failure on.
  for (uint8_t packing : {0, 1}) {
    MultiStreamChunk writer;
    writer.setPacking(packing);
    writer.setSources(chain.first, 0);
    bool ok = true;
    recordBytes(writer, true, LzMode::Fast, &ok);
    // The cast makes the message show a number, as a uint8_t would print as a character.
    EXPECT_FALSE(ok) << int(packing);
  }
}

}  // namespace
