/*
 * Exercises a single chunk and its links below the level of a whole archive: joining and leaving
 * trees, events, destruction, and reading and writing one record in the current and the two legacy
 * framings. Bytes are written into a shared buffer and read back by a stream that the fixture
 * owns. A chunk must be numbered, entered in the table and tied to the document before its record
 * is read, because the record finds its parent through that table. Many read tests then read the
 * following record as well, which proves where the stream was left.
 */
#include "chunks/chunk.h"

#include <gtest/gtest.h>

#include <vector>

#include "chunks/chunk_document.h"
#include "chunks/chunk_event.h"
#include "streams/chunk_stream.h"
#include "streams/lz_codec.h"
#include "streams/rle_codec.h"
#include "streams/segmented_buffer.h"
#include "tests/support/test_bytes.h"
#include "tests/support/test_chunk.h"
#include "tests/support/test_records.h"

namespace {

using test_chunks::Entry;
using test_chunks::LogListener;
using test_chunks::TestChunk;
using test_chunks::newChunk;
using test_chunks::payloadOf;
using test_bytes::Bytes;
using test_bytes::noise;
using test_bytes::put32;
using test_bytes::putBytes;
using test_records::bodyOf;
using test_records::legacyRecord;
using test_records::listOf;
using test_records::record;
using test_records::recordBytes;
using test_records::section;

// `bytes` packed by the codec of packing type 1 or 2.
Bytes packed(int type, const Bytes& bytes) {
  // Type 1 picks the LZ codec and any other value the RLE one. The cast to the base class is
  // needed because the two codec types have no common type for the conditional expression.
  LzCodec lz(nullptr);
  RleCodec rle(nullptr);
  return test_bytes::packedBy(type == 1 ? static_cast<ChunkCodec&>(lz) : rle, bytes);
}

// Appends `run` to the owner's attachments, or to its children.
void appendTo(Chunk* owner, bool attachments, Chunk* run) {
  if (attachments) {
    owner->appendAttachments(run);
  } else {
    owner->appendChildren(run);
  }
}

// The first of the owner's attachments, or of its children.
Chunk* firstIn(Chunk* owner, bool attachments) { return attachments ? owner->firstAttachment() : owner->firstChild(); }

// Gives each test a document with a listener for everything, a buffer, and helpers that read
// records the way the document does. The listener is registered in SetUp, so appends to the
// document are in the log from the start, and tests clear it after building their tree.
class ChunkFixture : public test_chunks::EventLogTest {
 protected:
  void SetUp() override {
    EventLogTest::SetUp();
    // A fatal failure in the base class leaves just its own SetUp, so it has to be asked for here
    // before going on.
    if (HasFatalFailure()) return;
    // `open` is never called in these tests, so the document is entered as the root by hand;
    // records with parent index 0 then have something to be linked to.
    test_chunks::enterAsRoot(document);
    document.addListener(0, Tags::Container, &listener);
  }

  // Writes `bytes` into the buffer with the stream primitives and returns a reading root of `version`.
  ChunkStream* streamOf(const Bytes& bytes, FourCC version = Versions::V0300) {
    // Appends to whatever the buffer holds and replaces `reader` without deleting it. A test that
    // calls this more than once has to delete the old reader and release the buffer first.
    ChunkStream writer(&buffer, true);
    if (!bytes.empty()) writer.writeBytes(bytes.data(), static_cast<int32_t>(bytes.size()));
    reader = new ChunkStream(&buffer, false);
    reader->setVersion(version);
    return reader;
  }

  // The way the document's top-level loop reads one record: create by tag, index, document, readRecord.
  Chunk* readOne(ChunkStream* stream, bool* result) {
    // The tag is merely looked at here, since the class of the chunk must be known before there is
    // an object whose `readRecord` can be called.
    FourCC tag = stream->peekTag();
    Chunk* chunk = ChunkTypeRegistry::create(tag);
    // With an unknown tag the result flag stays as the caller set it, no number is taken, and the
    // record is not passed over.
    if (chunk == nullptr) return nullptr;
    int32_t i = document.takeIndex();
    // The entry must exist before the record is read, as in the document's loop. The chunk is not
    // yet linked to a parent at this point: if `readRecord` returns false it may hang nowhere, and
    // then the caller has to delete it.
    document.setEntry(i, chunk);
    chunk->setIndex(i);
    chunk->setDocument(&document);
    *result = chunk->readRecord(stream);
    return chunk;
  }

  // The record after the one under test reads whole: the stream stood right behind it.
  void expectNextRecordHolds(ChunkStream* stream, const Bytes& payload) {
    bool ok = false;
    Chunk* next = readOne(stream, &ok);
    ASSERT_NE(next, nullptr);
    EXPECT_TRUE(ok);
    EXPECT_EQ(payloadOf(next), payload);
  }

  // Picks the events the fixture's listener received about this chunk, in the order they came.
  // What the chunk heard through its own event method is left out.
  std::vector<int32_t> listenedCodesFor(const Chunk* chunk) const {
    std::vector<int32_t> codes;
    for (const Entry& e : log) {
      if (e.kind == Entry::Listened && e.chunk == chunk) codes.push_back(e.code);
    }
    return codes;
  }

  LogListener listener;
  SegmentedBuffer buffer;
  // Owned by the fixture; null until `streamOf` is called.
  ChunkStream* reader = nullptr;
  // Declared last so it goes first: its tree holds chunks that log, and its listeners.
  ChunkDocument document;

 public:
  // The body of the destructor runs before the members go, so the reader is deleted while the
  // buffer it reads from still exists.
  ~ChunkFixture() override { delete reader; }
};

// --- Tree operations -------------------------------------------------------------------------------------------

using ChunkTree = ChunkFixture;

// A run is a chain of siblings linked with `setNext` and handed over in one append. Attachments
// are left out of the events although they do get the new document, as the checks further down
// show with `note`.
TEST_F(ChunkTree, AppendingARunRaisesAttachedInPreOrderWithoutAttachments) {
  TestChunk* first = newChunk(test_chunks::Stored);
  TestChunk* second = newChunk(test_chunks::Stored);
  TestChunk* third = newChunk(test_chunks::Stored);
  TestChunk* childA = newChunk(test_chunks::Stored);
  TestChunk* childB = newChunk(test_chunks::Stored);
  TestChunk* note = newChunk(test_chunks::Stored);
  childA->setNext(childB);
  second->appendChildren(childA);
  second->appendAttachments(note);
  first->setNext(second);
  second->setNext(third);
  // Building the tree may have logged events of its own; from here on the log holds just what the
  // append below causes.
  log.clear();

  document.appendChildren(first);

  std::vector<const Chunk*> listened;
  std::vector<const Chunk*> own;
  for (const Entry& e : log) {
    EXPECT_EQ(e.code, ChunkEvent::Attached);
    if (e.kind == Entry::Listened) listened.push_back(e.chunk);
    if (e.kind == Entry::OwnEvent) own.push_back(e.chunk);
  }
  // A chunk comes before its children, and its children before its next sibling. `note` is missing
  // because it is an attachment.
  std::vector<const Chunk*> preOrder = {first, second, childA, childB, third};
  EXPECT_EQ(listened, preOrder);
  EXPECT_EQ(own, preOrder);
  // Each chunk hears its own event before the listeners do.
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[0].kind, Entry::OwnEvent);
  EXPECT_EQ(log[1].kind, Entry::Listened);

  for (Chunk* chunk : {static_cast<Chunk*>(first), static_cast<Chunk*>(second), static_cast<Chunk*>(third),
                       static_cast<Chunk*>(childA), static_cast<Chunk*>(childB), static_cast<Chunk*>(note)}) {
    // This includes `note`, which raised no event: the document is passed on to the whole subtree,
    // whatever the events cover.
    EXPECT_EQ(chunk->ownerDocument(), &document);
  }
  EXPECT_EQ(first->parentChunk(), &document);
  EXPECT_EQ(third->parentChunk(), &document);
  EXPECT_EQ(childA->parentChunk(), second);
}

TEST_F(ChunkTree, AppendingToANonEmptyListLinksBehindItsLastChunk) {
  // The two lists keep their ends separately, so both are tried.
  for (bool attachments : {false, true}) {
    SCOPED_TRACE(attachments ? "attachments" : "children");
    TestChunk* owner = newChunk(test_chunks::Stored);
    // The owner must already be in the document, or the listener would hear nothing of the appends
    // that follow.
    document.appendChildren(owner);
    TestChunk* existing = newChunk(test_chunks::Stored);
    appendTo(owner, attachments, existing);
    TestChunk* runA = newChunk(test_chunks::Stored);
    TestChunk* runB = newChunk(test_chunks::Stored);
    runA->setNext(runB);
    log.clear();
    appendTo(owner, attachments, runA);

    Chunk* list = firstIn(owner, attachments);
    EXPECT_EQ(listOf(list), (std::vector<Chunk*>{existing, runA, runB}));
    for (Chunk* chunk : listOf(list)) EXPECT_EQ(chunk->parentChunk(), owner);
    // A chunk that was in the list before must not be announced again when others are linked
    // behind it.
    EXPECT_EQ(listenedCodesFor(existing), std::vector<int32_t>{});
    EXPECT_EQ(listenedCodesFor(runA), std::vector<int32_t>{ChunkEvent::Attached});
    EXPECT_EQ(listenedCodesFor(runB), std::vector<int32_t>{ChunkEvent::Attached});
  }
}

TEST_F(ChunkTree, AppendSiblingsJoinsTheListOfTheChunk) {
  TestChunk* a = newChunk(test_chunks::Stored);
  TestChunk* b = newChunk(test_chunks::Stored);
  document.appendChildren(a);
  document.appendChildren(b);
  TestChunk* c = newChunk(test_chunks::Stored);
  log.clear();
  // The new chunk takes over parent and document from `b`, the chunk the call is made on, and goes
  // behind it because `b` is the last of the list.
  b->appendSiblings(c);
  EXPECT_EQ(listOf(document.firstChild()), (std::vector<Chunk*>{a, b, c}));
  EXPECT_EQ(c->parentChunk(), &document);
  EXPECT_EQ(c->ownerDocument(), &document);
  EXPECT_EQ(listenedCodesFor(c), std::vector<int32_t>{ChunkEvent::Attached});
}

struct DetachCase {
  const char* name;
  // True takes the chunk out of the attachments, false out of the children.
  bool attachment;
  int position;  // of three
};

class ChunkDetach : public ChunkFixture, public ::testing::WithParamInterface<DetachCase> {};

// The first, a middle and the last place need different links changed: the owner's head, a
// neighbour's next pointer, or the remembered end of the list. The chunk that leaves must keep
// neither parent nor sibling.
TEST_P(ChunkDetach, RelinksTheNeighbours) {
  const DetachCase& c = GetParam();
  TestChunk* owner = newChunk(test_chunks::Stored);
  document.appendChildren(owner);
  TestChunk* chunks[3];
  for (TestChunk*& chunk : chunks) {
    chunk = newChunk(test_chunks::Stored);
    appendTo(owner, c.attachment, chunk);
  }
  // Goes into the list that is not being changed, to show that the detach keeps to the list the
  // chunk is in.
  TestChunk* other = newChunk(test_chunks::Stored);
  appendTo(owner, !c.attachment, other);
  TestChunk* gone = chunks[c.position];
  EXPECT_TRUE(gone->detach());
  EXPECT_EQ(gone->parentChunk(), nullptr);
  EXPECT_EQ(gone->nextSibling(), nullptr);
  std::vector<Chunk*> rest;
  for (int i = 0; i < 3; ++i) {
    if (i != c.position) rest.push_back(chunks[i]);
  }
  EXPECT_EQ(listOf(firstIn(owner, c.attachment)), rest);
  EXPECT_EQ(listOf(firstIn(owner, !c.attachment)), std::vector<Chunk*>{other});
  // The list's end is still known: a later append goes behind the chunks that stayed, never behind the gone one.
  TestChunk* later = newChunk(test_chunks::Stored);
  appendTo(owner, c.attachment, later);
  rest.push_back(later);
  EXPECT_EQ(listOf(firstIn(owner, c.attachment)), rest);
  EXPECT_EQ(gone->nextSibling(), nullptr);
  // Emptied and filled again.
  for (Chunk* chunk : listOf(firstIn(owner, c.attachment))) {
    EXPECT_TRUE(chunk->detach());
    delete chunk;
  }
  // With the list emptied, a remembered end that still pointed at a deleted chunk would break this
  // append.
  TestChunk* only = newChunk(test_chunks::Stored);
  appendTo(owner, c.attachment, only);
  EXPECT_EQ(listOf(firstIn(owner, c.attachment)), std::vector<Chunk*>{only});
  // A detached chunk belongs to whoever detached it, as the owner no longer reaches it.
  delete gone;
}

INSTANTIATE_TEST_SUITE_P(Positions, ChunkDetach,
                         ::testing::Values(DetachCase{"FirstChild", false, 0}, DetachCase{"MiddleChild", false, 1},
                                           DetachCase{"LastChild", false, 2},
                                           DetachCase{"FirstAttachment", true, 0},
                                           DetachCase{"MiddleAttachment", true, 1},
                                           DetachCase{"LastAttachment", true, 2}),
                         [](const ::testing::TestParamInfo<DetachCase>& info) { return info.param.name; });

// The parent is set without linking the chunk into either list, so the search comes up empty. The
// chunk still loses its document but keeps its parent pointer, which tells this case from a
// successful detach.
TEST_F(ChunkTree, DetachOfAChunkInNeitherListReportsFalseAndDropsItsDocument) {
  TestChunk* owner = newChunk(test_chunks::Stored);
  document.appendChildren(owner);
  TestChunk stray(test_chunks::Stored);
  stray.setDocument(&document);
  stray.setParentOnly(owner);
  EXPECT_FALSE(stray.detach());
  EXPECT_EQ(stray.ownerDocument(), nullptr);
  EXPECT_EQ(stray.parentChunk(), owner);
  EXPECT_EQ(stray.nextSibling(), nullptr);
  // Without a parent there is no list to search, so the same call now succeeds.
  stray.setParentOnly(nullptr);
  EXPECT_TRUE(stray.detach());  // a root detaches trivially
}

TEST_F(ChunkTree, DetachStopsTheChunkListening) {
  TestChunk* chunk = newChunk(test_chunks::Stored);
  document.appendChildren(chunk);
  // The chunk listens in its own right. A listener that has been detached could be deleted at any
  // time, so the document must not go on calling it.
  document.addListener(0, Tags::Container, chunk);
  ASSERT_TRUE(chunk->detach());
  log.clear();
  document.dispatch(&document, ChunkEvent::Loaded, 0, 0);
  // The fixture's own listener may still be in the log; an entry of the chunk's own event would
  // mean it was called after leaving.
  for (const Entry& e : log) EXPECT_NE(e.kind, Entry::OwnEvent);
  delete chunk;
}

// The second argument of `nextInRun` is the chunk the run started at. It sets how far the walk may
// climb: back up to the level of that chunk and along its later siblings, but not to its parent's
// siblings.
TEST_F(ChunkTree, NextInRunWalksChildrenInPreOrderAndNeverLeavesTheRun) {
  // owner: [before, first(a(a1), b), second, ...]; the run is first..second.
  TestChunk* before = newChunk(test_chunks::Stored);
  document.appendChildren(before);
  TestChunk* first = newChunk(test_chunks::Stored);
  TestChunk* a = newChunk(test_chunks::Stored);
  TestChunk* a1 = newChunk(test_chunks::Stored);
  TestChunk* b = newChunk(test_chunks::Stored);
  TestChunk* attached = newChunk(test_chunks::Stored);
  TestChunk* second = newChunk(test_chunks::Stored);
  a->appendChildren(a1);
  a->appendAttachments(attached);
  first->appendChildren(a);
  first->appendChildren(b);
  first->setNext(second);
  document.appendChildren(first);

  std::vector<Chunk*> walk;
  for (Chunk* k = first; k != nullptr; k = Chunk::nextInRun(k, first)) walk.push_back(k);
  // `before` stands in front of the start and `attached` is an attachment, so neither is visited.
  EXPECT_EQ(walk, (std::vector<Chunk*>{first, a, a1, b, second}));
  // A run starting inside a list goes on along next to the list's end, and below.
  walk.clear();
  for (Chunk* k = a; k != nullptr; k = Chunk::nextInRun(k, a)) walk.push_back(k);
  // From `a` the walk goes down to `a1` and on to `b`, then ends without moving up to `second`.
  EXPECT_EQ(walk, (std::vector<Chunk*>{a, a1, b}));
  walk.clear();
  for (Chunk* k = a1; k != nullptr; k = Chunk::nextInRun(k, a1)) walk.push_back(k);
  // Neither children nor later siblings here, so the walk ends after one step although `b` follows
  // one level up.
  EXPECT_EQ(walk, (std::vector<Chunk*>{a1}));
}

// A chunk is logged before what hangs below it, and a child's whole subtree, attachments included,
// is finished before the next child. So `c1note` comes before `c2`, while the owner's own
// attachment `n1` comes last.
TEST_F(ChunkTree, DestructionRunsChildrenFrontToBackThenAttachmentsInPreOrder) {
  TestChunk* owner = newChunk(test_chunks::Stored);
  TestChunk* c1 = newChunk(test_chunks::Stored);
  TestChunk* c1child = newChunk(test_chunks::Stored);
  TestChunk* c1note = newChunk(test_chunks::Stored);
  TestChunk* c2 = newChunk(test_chunks::Stored);
  TestChunk* n1 = newChunk(test_chunks::Stored);
  c1->appendChildren(c1child);
  c1->appendAttachments(c1note);
  owner->appendChildren(c1);
  owner->appendChildren(c2);
  owner->appendAttachments(n1);
  log.clear();
  delete owner;
  std::vector<const Chunk*> order;
  for (const Entry& e : log) {
    if (e.kind == Entry::Destroyed) order.push_back(e.chunk);
  }
  EXPECT_EQ(order, (std::vector<const Chunk*>{owner, c1, c1child, c1note, c2, n1}));
}

TEST_F(ChunkTree, ADeepTreeIsDestroyedWithoutRunningOutOfStack) {
  // Logging is off because the tree is made of plain chunks in great number and the order is
  // tested above.
  test_chunks::eventLog() = nullptr;
  Chunk* top = new Chunk;
  Chunk* deepest = top;
  // Makes a single chain 300000 levels deep, where a destructor that called itself for each level
  // would run out of stack. A third of the links are attachments and the rest children, so neither
  // kind may be taken down by recursion.
  for (int i = 0; i < 300000; ++i) {
    Chunk* chunk = new Chunk;
    if (i % 3 == 0) {
      deepest->appendAttachments(chunk);
    } else {
      deepest->appendChildren(chunk);
    }
    deepest = chunk;
  }
  delete top;
  // Getting here is the result; a failure would be a crash in the delete.
  SUCCEED();
}

TEST_F(ChunkTree, ADestroyedChunkLeavesTheListenersAndTheTable) {
  TestChunk* chunk = newChunk(test_chunks::Stored);
  document.appendChildren(chunk);
  // The number on the chunk and the place in the table are set to match by hand, as a load would
  // do.
  chunk->setIndex(1);
  document.setEntry(1, chunk);
  document.addListener(0, Tags::Container, chunk);
  ASSERT_TRUE(chunk->detach());
  delete chunk;
  // The table and the listener list do not own the chunk, so both must have let go of it by the
  // time it is deleted.
  EXPECT_EQ(document.entry(1), nullptr);
  log.clear();
  document.dispatch(&document, ChunkEvent::Loaded, 0, 0);
  // Exactly one entry, the fixture's listener. A stale registration of the deleted chunk would be
  // called here too.
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].kind, Entry::Listened);
}

// --- Current framing -------------------------------------------------------------------------------------------

struct PackingCase {
  const char* name;
  // Written into the record as it stands: the top bit picks the list, the low seven bits the
  // packing type.
  uint8_t packingByte;
  bool attachment;
};

class CurrentRecord : public ChunkFixture, public ::testing::WithParamInterface<PackingCase> {};

TEST_P(CurrentRecord, PackingByteChoosesListAndDecoder) {
  const PackingCase& c = GetParam();
  TestChunk* owner = newChunk(test_chunks::Stored);
  document.appendChildren(owner);
  // The owner was built by hand and not read, so it is given a number and a table entry for the
  // record to name as its parent.
  owner->setIndex(document.takeIndex());
  document.setEntry(owner->objectIndex(), owner);

  Bytes payload(3000, 'a');
  // Overwrites each seventh byte with a changing value, so the payload is still well packable but
  // not one single run.
  for (size_t i = 0; i < payload.size(); i += 7) payload[i] = static_cast<uint8_t>(i);
  Bytes body = bodyOf(payload);
  // For 0x81 this leaves 1, so the body is packed with LZ and the record becomes an attachment.
  // For 0x05 it leaves 5, a type without a codec: the body goes in unpacked and has to be read
  // that way.
  int type = c.packingByte & 0x7F;
  if (type == 1 || type == 2) body = packed(type, body);
  Bytes after = record(test_chunks::Stored, 0, 0, bodyOf({9, 9}));
  Bytes bytes = record(test_chunks::Stored, owner->objectIndex(), c.packingByte, body);
  putBytes(bytes, after);
  ChunkStream* stream = streamOf(bytes);

  bool ok = false;
  Chunk* chunk = readOne(stream, &ok);
  ASSERT_NE(chunk, nullptr);
  EXPECT_TRUE(ok);
  EXPECT_EQ(chunk->parentChunk(), owner);
  EXPECT_EQ(listOf(firstIn(owner, c.attachment)), std::vector<Chunk*>{chunk});
  // The other list must stay empty, or the top bit was taken into account twice or not at all.
  EXPECT_EQ(firstIn(owner, !c.attachment), nullptr);
  EXPECT_EQ(payloadOf(chunk), payload);
  EXPECT_EQ(listenedCodesFor(chunk), (std::vector<int32_t>{ChunkEvent::Attached, ChunkEvent::Loaded}));

  // The stream stands right behind the record.
  expectNextRecordHolds(stream, {9, 9});
  EXPECT_EQ(stream->error(), 0);
}

// 0x7F has all type bits set and the top bit clear, which checks that the two parts are kept apart
// at the limit.
INSTANTIATE_TEST_SUITE_P(Framing, CurrentRecord,
                         ::testing::Values(PackingCase{"LzAttachment", 0x81, true},
                                           PackingCase{"RleChild", 0x02, false},
                                           PackingCase{"StoredChild", 0x00, false},
                                           PackingCase{"StoredAttachment", 0x80, true},
                                           PackingCase{"TypeWithoutCodecIsStored", 0x05, false},
                                           PackingCase{"Type127IsStored", 0x7F, false}),
                         [](const ::testing::TestParamInfo<PackingCase>& info) { return info.param.name; });

TEST_F(ChunkFixture, ARecordWhoseParentIndexHasNoChunkIsNotAttachedNorRead) {
  Bytes bytes = record(test_chunks::Stored, 7, 0, bodyOf({1, 2, 3}));
  putBytes(bytes, record(test_chunks::Stored, 0, 0, bodyOf({4})));
  ChunkStream* stream = streamOf(bytes);
  // Starts as true so that the false further down has to come from the read.
  bool ok = true;
  Chunk* orphan = readOne(stream, &ok);
  ASSERT_NE(orphan, nullptr);
  EXPECT_FALSE(ok);
  EXPECT_EQ(orphan->parentChunk(), nullptr);
  // The body reader is not called for a chunk without a parent, yet the stream must move past the
  // body for the next record to be found.
  EXPECT_EQ(static_cast<TestChunk*>(orphan)->bodyReads, 0);
  EXPECT_TRUE(listenedCodesFor(orphan).empty());
  // Never linked to a parent, so no tree deletes it.
  delete orphan;

  expectNextRecordHolds(stream, {4});
}

TEST_F(ChunkFixture, BodyReadersThatReadTooLittleOrTooMuchLeaveTheStreamBehindTheRecord) {
  struct Case {
    const char* name;
    // The count written at the start of the body, which the test chunk believes when it reads.
    int32_t declared;
    // Payload bytes that really follow the count.
    size_t actual;
    Bytes expected;
  } cases[] = {
      {"reads less", 2, 6, {1, 2}},
      {"reads more", 9, 3, {1, 2, 3, 0, 0, 0, 0, 0, 0}},
  };
  // With 2 declared and 6 present, four bytes stay unread and have to be skipped. With 9 declared
  // and 3 present, the read stops at the end of the record and the missing six bytes come out as
  // zeros, not as bytes of the next record.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes body;
    put32(body, static_cast<uint32_t>(c.declared));
    for (size_t i = 0; i < c.actual; ++i) body.push_back(static_cast<uint8_t>(i + 1));
    Bytes bytes = record(test_chunks::Stored, 0, 0, body);
    putBytes(bytes, record(test_chunks::Stored, 0, 0, bodyOf({0x55})));
    // The reader goes before the buffer it reads is released, and both before `streamOf` fills the
    // buffer anew. In the first round the reader is null, which delete accepts.
    delete reader;
    buffer.release();
    ChunkStream* stream = streamOf(bytes);
    bool ok = false;
    Chunk* chunk = readOne(stream, &ok);
    ASSERT_NE(chunk, nullptr);
    EXPECT_EQ(payloadOf(chunk), c.expected);
    expectNextRecordHolds(stream, {0x55});
    // Reading past the end of a record's body is not an error of the stream around it.
    EXPECT_EQ(stream->error(), 0);
  }
}

// The record is 8 bytes in all, a tag and a length. The length covers parent index and packing
// byte too, so with 0 these are not there: the parent counts as 0 and the payload is empty, and
// the next record begins right behind the length.
TEST_F(ChunkFixture, ARecordOfLengthZeroIsAnEmptyChildOfTheDocument) {
  Bytes bytes;
  put32(bytes, test_chunks::Stored);
  put32(bytes, 0);
  putBytes(bytes, record(test_chunks::Stored, 0, 0, bodyOf({8})));
  ChunkStream* stream = streamOf(bytes);
  bool ok = false;
  Chunk* chunk = readOne(stream, &ok);
  ASSERT_NE(chunk, nullptr);
  EXPECT_TRUE(ok);
  EXPECT_EQ(chunk->parentChunk(), &document);
  EXPECT_EQ(document.firstChild(), chunk);
  EXPECT_TRUE(payloadOf(chunk).empty());
  expectNextRecordHolds(stream, {8});
}

// A body reader that looks ahead at a tag inside its own body, as a reader of nested records would.
class PeekingChunk : public Chunk {
 public:
  PeekingChunk() { setType(makeFourCC("PEEK")); }
  bool readBody(ChunkStream* stream) override {
    // Looks at the tag and returns without consuming it, so the stream is left with a tag in its
    // cache when the body ends.
    seen = stream->peekTag();
    return true;
  }
  FourCC seen = 0;
};

Chunk* makePeeking() { return new PeekingChunk; }
// Registered while the namespace-scope variables are initialised, so the tag is known before a
// record with it is read. The bool keeps the outcome for the test to check.
const bool peekingRegistered = ChunkTypeRegistry::registerFactory(makeFourCC("PEEK"), &makePeeking);

TEST_F(ChunkFixture, ATagReadAheadInsideABodyDoesNotEndTheStreamAroundIt) {
  ASSERT_TRUE(peekingRegistered);
  // The body consists of nothing but an end tag. If the cached tag outlived the body, the reader
  // outside would take it for the end of its own list and drop the records that follow.
  Bytes end;
  put32(end, Tags::End);
  Bytes bytes = record(makeFourCC("PEEK"), 0, 0, end);
  putBytes(bytes, record(test_chunks::Stored, 0, 0, bodyOf({6})));
  ChunkStream* stream = streamOf(bytes);
  bool ok = false;
  Chunk* peeking = readOne(stream, &ok);
  ASSERT_NE(peeking, nullptr);
  EXPECT_EQ(static_cast<PeekingChunk*>(peeking)->seen, Tags::End);
  EXPECT_FALSE(stream->hasCachedTag());
  expectNextRecordHolds(stream, {6});
}

// --- Writing records -------------------------------------------------------------------------------------------

TEST_F(ChunkFixture, WriteRecordLaysOutTheCurrentFraming) {
  // Written without being in a tree; parent index and list are arguments of the write and are not
  // taken from the chunk.
  TestChunk chunk(test_chunks::Stored);
  chunk.payload = {0xAA, 0xBB};
  bool ok = false;
  Bytes bytes = recordBytes(chunk, 3, 1, &ok);
  ASSERT_TRUE(ok);
  // The length word is 11: 4 for the parent index, 1 for the packing byte, 4 for the count and 2
  // for the payload. It leaves out the tag and itself, so the whole record has 19 bytes. 0x80 is
  // an attachment with a stored body.
  EXPECT_EQ(bytes, (Bytes{'T', 'S', 'T', '0', 11, 0, 0, 0, 3, 0, 0, 0, 0x80, 2, 0, 0, 0, 0xAA, 0xBB}));
}

struct WriteCase {
  const char* name;
  FourCC tag;
  Bytes payload;
  bool asAttachment;
  // Type actually used, with the top bit for an attachment. It can differ from what the kind asks
  // for.
  uint8_t expectedPackingByte;
};

class WrittenRecord : public ChunkFixture, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(WrittenRecord, ChoosesThePackingAndReadsBack) {
  const WriteCase& c = GetParam();
  TestChunk chunk(c.tag);
  chunk.payload = c.payload;
  bool written = false;
  Bytes bytes = recordBytes(chunk, 0, c.asAttachment ? 1 : 0, &written);
  ASSERT_TRUE(written);
  ASSERT_GE(bytes.size(), 13u);
  // Offset 12 lies behind tag, length and parent index, 4 bytes each.
  EXPECT_EQ(bytes[12], c.expectedPackingByte);
  uint32_t length = test_bytes::wordAt(bytes, 4);
  EXPECT_EQ(length, bytes.size() - 8);
  // Packing is used just where it pays. The bound is the size of the stored form, 13 bytes of
  // framing, the 4-byte count and the payload, so for 5000 equal bytes the record must stay under
  // 5017.
  if ((c.expectedPackingByte & 0x7F) != 0) {
    EXPECT_LT(bytes.size(), 13 + 4 + c.payload.size());
  }

  ChunkStream* stream = streamOf(bytes);
  bool ok = false;
  Chunk* back = readOne(stream, &ok);
  ASSERT_NE(back, nullptr);
  EXPECT_TRUE(ok);
  EXPECT_EQ(back->tag(), c.tag);
  EXPECT_EQ(payloadOf(back), c.payload);
  EXPECT_EQ(back->parentChunk(), &document);
  EXPECT_EQ(firstIn(&document, c.asAttachment), back);
}

// The noise cases ask for a codec and get type 0, since packing would not make the body smaller.
// As an attachment that is 0x80, because falling back to stored must not lose the top bit. An
// empty payload leaves a 4-byte body, which is stored as well.
INSTANTIATE_TEST_SUITE_P(
    Packings, WrittenRecord,
    ::testing::Values(WriteCase{"StoredChild", test_chunks::Stored, Bytes(100, 'x'), false, 0x00},
                      WriteCase{"LzShrinks", test_chunks::Lz, Bytes(5000, 'x'), false, 0x01},
                      WriteCase{"LzAttachment", test_chunks::Lz, Bytes(5000, 'y'), true, 0x81},
                      WriteCase{"LzDoesNotShrinkNoise", test_chunks::Lz, noise(3000, 5), false, 0x00},
                      WriteCase{"RleShrinksRuns", test_chunks::Rle, Bytes(4000, 0), false, 0x02},
                      WriteCase{"RleDoesNotShrinkNoise", test_chunks::Rle, noise(3000, 9), true, 0x80},
                      WriteCase{"TypeWithoutCodecIsStored", test_chunks::NoCodec, Bytes(4000, 0), false, 0x00},
                      WriteCase{"EmptyLz", test_chunks::Lz, Bytes(), false, 0x00},
                      WriteCase{"EmptyBodyKind", test_chunks::Empty, Bytes(), false, 0x00}),
    [](const ::testing::TestParamInfo<WriteCase>& info) { return info.param.name; });

TEST_F(ChunkFixture, WriteRecordFailsAndWritesNothingWhenTheBodyFails) {
  TestChunk chunk(test_chunks::Stored);
  // Makes the test chunk report failure from its body writer. The plain chunk needs no such
  // setting for its write to fail.
  chunk.writeResult = false;
  Chunk plain;
  SegmentedBuffer out;
  {
    ChunkStream writer(&out, true);
    EXPECT_FALSE(chunk.writeRecord(&writer, 0, 0));
    EXPECT_FALSE(plain.writeRecord(&writer, 0, 0));
  }
  // Checked after the writer is gone. The framing goes in front of the body, so a failed body must
  // be noticed before tag and length reach the buffer, or half a record would be left behind.
  EXPECT_EQ(out.size(), 0);
}

// --- Legacy framings -------------------------------------------------------------------------------------------

TEST_F(ChunkFixture, A0100SectionSkipsAnUnknownRecordWithItsBodyOnly) {
  // The unknown record stands in the middle, so the last one is read properly just if the skip
  // took the right number of bytes. A "0100" record has nothing behind its body.
  Bytes bytes = section({legacyRecord(test_chunks::Stored, bodyOf({1})),
                         legacyRecord(test_chunks::Unknown, bodyOf({0xEE, 0xEE, 0xEE})),
                         legacyRecord(test_chunks::Lz, bodyOf({2, 3}))});
  put32(bytes, 0xDEADBEEF);  // behind the section's "END "
  ChunkStream* stream = streamOf(bytes, Versions::V0100);
  EXPECT_TRUE(document.readChildren(stream));
  std::vector<Chunk*> children = listOf(document.firstChild());
  ASSERT_EQ(children.size(), 2u);
  EXPECT_EQ(payloadOf(children[0]), Bytes{1});
  // A "0100" body is never packed, whatever the class's packing attribute.
  EXPECT_EQ(payloadOf(children[1]), (Bytes{2, 3}));
  for (Chunk* child : children) EXPECT_EQ(child->objectIndex(), 0);  // legacy records are not in the table
  // The end tag is still the current one, so the word behind it has not been taken for a tag.
  EXPECT_EQ(stream->peekTag(), Tags::End);
}

TEST_F(ChunkFixture, A0200SectionSkipsAnUnknownRecordWithBothNestedSections) {
  // Holds a readable record. If the skip stopped after the body of the unknown record, or after
  // the first of its two sections, this chunk could turn up among the children.
  Bytes nested = section({legacyRecord(test_chunks::Stored, bodyOf({7}), section({}), section({}))});
  Bytes bytes = section({legacyRecord(test_chunks::Unknown, bodyOf({0xEE}), nested, nested),
                         legacyRecord(test_chunks::Stored, bodyOf({5}), section({}), section({}))});
  ChunkStream* stream = streamOf(bytes, Versions::V0200);
  EXPECT_TRUE(document.readChildren(stream));
  std::vector<Chunk*> children = listOf(document.firstChild());
  // One child and nothing below it: neither nested section was read into the document or into the
  // next record.
  ASSERT_EQ(children.size(), 1u);
  EXPECT_EQ(payloadOf(children[0]), Bytes{5});
  EXPECT_EQ(children[0]->firstChild(), nullptr);
  EXPECT_EQ(children[0]->firstAttachment(), nullptr);
}

TEST_F(ChunkFixture, A0200RecordRaisesAttachedThenAttachmentsReadThenChildrenReadThenLoaded) {
  Bytes bytes = section({legacyRecord(test_chunks::Stored, bodyOf({1}), section({}), section({}))});
  ChunkStream* stream = streamOf(bytes, Versions::V0200);
  // Removes what the fixture's setup may have logged, so the sequence below starts with the read.
  log.clear();
  EXPECT_TRUE(document.readChildren(stream));
  Chunk* chunk = document.firstChild();
  ASSERT_NE(chunk, nullptr);
  struct Seen {
    Entry::Kind kind;
    int32_t code;
    bool operator==(const Seen& o) const { return kind == o.kind && code == o.code; }
  };
  std::vector<Seen> seen;
  for (const Entry& e : log) {
    // Keeps the two ways of hearing an event apart, because they do not get the same ones.
    if (e.chunk == chunk && (e.kind == Entry::OwnEvent || e.kind == Entry::Listened)) seen.push_back({e.kind, e.code});
  }
  // Attached reaches the chunk first and then the listener. The two section events are heard by
  // the chunk alone, and Loaded by the listener alone, after both sections have been read.
  std::vector<Seen> expected = {{Entry::OwnEvent, ChunkEvent::Attached},
                                {Entry::Listened, ChunkEvent::Attached},
                                {Entry::OwnEvent, ChunkEvent::AttachmentsRead},
                                {Entry::OwnEvent, ChunkEvent::ChildrenRead},
                                {Entry::Listened, ChunkEvent::Loaded}};
  ASSERT_EQ(seen.size(), expected.size());
  for (size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].kind, expected[i].kind) << i;
    EXPECT_EQ(seen[i].code, expected[i].code) << i;
  }
}

TEST_F(ChunkFixture, A0200RecordBuildsItsAttachmentsAndChildren) {
  Bytes grandchild = legacyRecord(test_chunks::Stored, bodyOf({3}), section({}), section({}));
  Bytes child = legacyRecord(test_chunks::Stored, bodyOf({2}), section({}), section({grandchild}));
  Bytes note = legacyRecord(test_chunks::Stored, bodyOf({9}), section({}), section({}));
  // The children section has no "END ": it ends at its length.
  Bytes top = legacyRecord(test_chunks::Stored, bodyOf({1}), section({note}), section({child, child}, false));
  // The same record twice: a section that ends at its length and not at an end tag must stop
  // exactly there, or the second copy would be swallowed by the first or read from the wrong
  // place.
  ChunkStream* stream = streamOf(section({top, top}), Versions::V0200);
  EXPECT_TRUE(document.readChildren(stream));
  std::vector<Chunk*> tops = listOf(document.firstChild());
  ASSERT_EQ(tops.size(), 2u);
  for (Chunk* t : tops) {
    EXPECT_EQ(payloadOf(t), Bytes{1});
    std::vector<Chunk*> notes = listOf(t->firstAttachment());
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(payloadOf(notes[0]), Bytes{9});
    std::vector<Chunk*> kids = listOf(t->firstChild());
    ASSERT_EQ(kids.size(), 2u);
    for (Chunk* k : kids) {
      EXPECT_EQ(payloadOf(k), Bytes{2});
      ASSERT_NE(k->firstChild(), nullptr);
      EXPECT_EQ(payloadOf(k->firstChild()), Bytes{3});
      // The deepest chunk is tied to the document as well, since its ancestors were linked before
      // it was read.
      EXPECT_EQ(k->firstChild()->ownerDocument(), &document);
    }
  }
}

TEST_F(ChunkFixture, ATruncatedLegacySectionEnds) {
  Bytes full = section({legacyRecord(test_chunks::Stored, bodyOf({1, 2, 3}), section({}), section({})),
                        legacyRecord(test_chunks::Unknown, bodyOf({4, 5, 6}), section({}), section({}))},
                       false);
  // Tries each length from an empty stream up to one byte short, so the cut falls once into every
  // field. The return value of `readChildren` is not looked at; what counts is that it returns.
  for (size_t cut = 0; cut < full.size(); ++cut) {
    SCOPED_TRACE(cut);
    // A new document for each cut, so chunks of earlier rounds cannot add to the count.
    ChunkDocument doc;
    SegmentedBuffer bytes;
    {
      ChunkStream writer(&bytes, true);
      if (cut > 0) writer.writeBytes(full.data(), static_cast<int32_t>(cut));
    }
    ChunkStream stream(&bytes, false);
    stream.setVersion(Versions::V0200);
    doc.readChildren(&stream);
    // Two records are in the data, but the second is of an unknown kind, so no cut may yield more
    // than one child.
    EXPECT_LE(listOf(doc.firstChild()).size(), 1u);
  }
}

}  // namespace
