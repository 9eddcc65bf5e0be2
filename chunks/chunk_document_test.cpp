/*
 * Builds archives from single records, loads them through a document and checks result code, tree
 * and object table, then saves trees and loads them back. An archive goes from the record builders
 * through the packed-file writer into a temporary file, back into memory, and by way of a
 * completed pipe into `open`. Records are numbered from 1 in reading order, the document itself
 * being 0, and name their parent by that number, so the order in which a test puts its records
 * decides where they land. The fixture's log records what the test chunks do; the round trip
 * switches it off.
 */
#include "chunks/chunk_document.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "chunks/chunk_event.h"
#include "shell/file_chunk.h"
#include "streams/memory_pipe.h"
#include "streams/packed_file.h"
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
using test_bytes::putBytes;
using test_bytes::readFile;
using test_records::bodyOf;
using test_records::endTag;
using test_records::legacyRecord;
using test_records::listOf;
using test_records::multiStreamBody;
using test_records::record;
using test_records::section;

// Concatenation for the case tables.
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Repeats one sentence until `count` bytes are filled, which gives the packers plenty of matches.
// The modulus leaves out the literal's terminating zero, so no zero byte gets in; a count of 0
// gives an empty vector.
Bytes text(size_t count) {
  static const char words[] = "the viewer shows the model in the window; ";
  Bytes out(count);
  for (size_t i = 0; i < count; ++i) out[i] = static_cast<uint8_t>(words[i % (sizeof words - 1)]);
  return out;
}

// Equal names give equal paths, so a caller that keeps two files at once, or runs once per
// parameter, has to put the difference into `name`.
std::string tempPath(const char* name) { return ::testing::TempDir() + "chunk_document_test_" + name; }

// An archive file's bytes: the 8-byte header, then `records` as the decoded body, written by the packed-file
// writer under `bodyVersion` (LZ-coded below "0300").
Bytes archiveOf(const char* magic, const char* version, const Bytes& records, FourCC bodyVersion = Versions::V0300) {
  std::string path = tempPath("archive");
  {
    // The inner block ends the writer's life before the path is read back. The 8 is the length of
    // the raw header, which the two 4-byte writes of magic and version fill exactly; what follows
    // them is the body.
    PackedFile file(path.c_str(), 8, bodyVersion, 0x1234567u);
    EXPECT_TRUE(file.isOpen());
    file.write(magic, 1, 4);
    file.write(version, 1, 4);
    // An empty vector may hand out a null pointer, so an archive without records skips the write
    // altogether.
    if (!records.empty()) file.write(records.data(), 1, static_cast<int32_t>(records.size()));
    EXPECT_TRUE(file.finish());
  }
  // The bytes are taken into memory and the file is removed at once, so tests can cut or reload an
  // archive freely and the next call can use the same path.
  Bytes bytes = readFile(path);
  std::remove(path.c_str());
  return bytes;
}

// Puts the whole archive into the pipe and marks it complete before `open` runs, so running out of
// bytes means a cut and not data still to come. The reader's own version is fixed at "0300"; the
// archive's version is compared with that. Returns what `open` returns: 1 for a whole load, 0 for
// a cut one, or the negative status of a refused header.
int32_t loadInto(ChunkDocument& document, const Bytes& archive) {
  MemoryPipe pipe;
  pipe.append(archive.data(), static_cast<int32_t>(archive.size()));
  pipe.setComplete(true);
  return document.open(&pipe, Versions::V0300, Tags::InstallMagic);
}

using DocumentFixture = test_chunks::EventLogTest;

// --- Header -----------------------------------------------------------------------------------------------------

struct HeaderCase {
  const char* name;
  const char* magic;
  const char* version;
  // What `open` returns. It equals `status` for a refused header, but is 1 when the header merely
  // warns.
  int32_t result;
  // What `headerStatus` tells after the load: 0, a warning of -1 that lets the load go on, or the
  // code of the refusal.
  int32_t status;
  // Whether the one record of the archive ends up as a child of the document.
  bool loads;
};

class DocumentHeader : public DocumentFixture, public ::testing::WithParamInterface<HeaderCase> {};

TEST_P(DocumentHeader, StatusCodes) {
  const HeaderCase& c = GetParam();
  // The fifth element stands where a literal's terminating zero would be, so the array has the
  // same shape as in makeFourCC("0301").
  FourCC version = makeFourCC({c.version[0], c.version[1], c.version[2], c.version[3], 0});
  Bytes records;
  // The record has to be framed the way the reader will expect for this version, or a right header
  // would still give a wrong child. A version that is neither current nor exactly "0200" gets the
  // bare legacy record without nested sections.
  if (Versions::isCurrent(version)) {
    records = record(test_chunks::Stored, 0, 0, bodyOf({1, 2}));
  } else if (version == Versions::V0200) {
    // The "0200" framing: the body, an attachments section of only "END " and a children section of nothing.
    records = legacyRecord(test_chunks::Stored, bodyOf({1, 2}), section({}), {});
  } else {
    records = legacyRecord(test_chunks::Stored, bodyOf({1, 2}));
  }
  // The end tag closes the top-level list in all three framings.
  putBytes(records, endTag());
  ChunkDocument document;
  // The same version goes into the header and to the packed-file writer, so the coding of the body
  // agrees with what the header announces.
  EXPECT_EQ(loadInto(document, archiveOf(c.magic, c.version, records, version)), c.result);
  EXPECT_EQ(document.headerStatus(), c.status);
  std::vector<Chunk*> children = listOf(document.firstChild());
  if (c.loads) {
    ASSERT_EQ(children.size(), 1u);
    EXPECT_EQ(payloadOf(children[0]), (Bytes{1, 2}));
    // The document reports the version found in the file, not the "0300" that the reader passed
    // in.
    EXPECT_EQ(document.archiveVersion(), version);
  } else {
    EXPECT_TRUE(children.empty());
    // A refused header stops the load before the document enters itself at index 0, so the table
    // has no entries at all, where a load of nothing but an end tag leaves two.
    EXPECT_EQ(document.objectTableSize(), 0);
  }
}

// The first two digits are the major version and the last two the minor one, both compared with 03
// and 00. "0400" has 04 above 03 and is refused with -13. "0301" has equal majors and 01 above 00,
// so it loads with -1. "0200" has 02 below 03 and 00 equal to 00, so it loads with 0. The magic
// cases change one letter at a time, so a comparison that skipped a byte would show up.
INSTANTIATE_TEST_SUITE_P(
    Cases, DocumentHeader,
    ::testing::Values(HeaderCase{"Current", "INST", "0300", 1, 0, true},
                      HeaderCase{"MagicFirst", "XNST", "0300", -14, -14, false},
                      HeaderCase{"MagicSecond", "IXST", "0300", -14, -14, false},
                      HeaderCase{"MagicThird", "INXT", "0300", -14, -14, false},
                      HeaderCase{"MagicFourth", "INSX", "0300", -14, -14, false},
                      HeaderCase{"MagicLowerCase", "inst", "0300", -14, -14, false},
                      HeaderCase{"NewerMajor", "INST", "0400", -13, -13, false},
                      HeaderCase{"NewerMinor", "INST", "0301", 1, -1, true},
                      HeaderCase{"Legacy0200", "INST", "0200", 1, 0, true},
                      HeaderCase{"Legacy0100", "INST", "0100", 1, 0, true},
                      // Each half is compared on its own: an older major version with a higher minor one warns.
                      HeaderCase{"OlderMajorHigherMinor", "INST", "0299", 1, -1, true}),
    [](const ::testing::TestParamInfo<HeaderCase>& info) { return info.param.name; });

// The result 0 is the one a cut archive gives too; a null pipe is an ordinary failed load, not a
// header error.
TEST_F(DocumentFixture, AnOpenWithoutAPipeReadsNothing) {
  ChunkDocument document;
  EXPECT_EQ(document.open(nullptr, Versions::V0300, Tags::InstallMagic), 0);
  EXPECT_EQ(document.firstChild(), nullptr);
}

// --- Object table -----------------------------------------------------------------------------------------------

TEST_F(DocumentFixture, AnArchiveOfOnlyEndLoadsNothingAndHasATableOfTwo) {
  // The document enters itself at index 0, and growing for index 0 gives 2 * 0 + 2 = 2 entries. No
  // record has taken a number yet, so the next one is 1. The end tag takes none.
  ChunkDocument document;
  EXPECT_EQ(loadInto(document, archiveOf("INST", "0300", endTag())), 1);
  EXPECT_EQ(document.firstChild(), nullptr);
  EXPECT_EQ(document.entry(0), &document);
  EXPECT_EQ(document.objectTableSize(), 2);
  EXPECT_EQ(document.objectIndex(), 0);
  EXPECT_EQ(document.nextObjectIndex(), 1);
}

// Index 0 makes 2 entries and index 1 still fits. Index 5 does not, so the table grows to 2 * 5 +
// 2 = 12, and index 11 is then the last that fits without growing.
TEST_F(DocumentFixture, TheTableGrowsToTwiceTheIndexPlusTwo) {
  ChunkDocument document;
  // These chunks are locals and are never appended to the document. The table points at chunks
  // without owning them; what the document deletes is what hangs in its tree.
  Chunk one;
  Chunk five;
  document.setEntry(0, &document);
  document.setEntry(1, &one);
  ASSERT_EQ(document.objectTableSize(), 2);
  document.setEntry(5, &five);
  EXPECT_EQ(document.objectTableSize(), 12);
  EXPECT_EQ(document.entry(0), &document);
  EXPECT_EQ(document.entry(1), &one);
  EXPECT_EQ(document.entry(5), &five);
  // Entries gained by growing must start as null, because a null entry is how a record's parent
  // index is found to lead nowhere.
  for (int32_t i = 2; i < 12; ++i) {
    if (i != 5) {
      EXPECT_EQ(document.entry(i), nullptr) << i;
    }
  }
  // Reading outside the table gives null on both sides and does not grow it; index 12 is the first
  // one past the end.
  EXPECT_EQ(document.entry(-1), nullptr);
  EXPECT_EQ(document.entry(12), nullptr);
  document.setEntry(-3, &one);  // ignored: no entry lies before 0
  EXPECT_EQ(document.objectTableSize(), 12);
  document.setEntry(11, &one);
  EXPECT_EQ(document.objectTableSize(), 12);
  EXPECT_EQ(document.entry(11), &one);
}

// Skipped and dropped records still use up their numbers. Parents are named by position in the
// archive, so without that the fourth record's parent 3 would lead to the wrong chunk or to none.
TEST_F(DocumentFixture, ARecordUnderAnUnknownTagIsDroppedAndLaterRecordsGoOn) {
  Bytes records = record(test_chunks::Unknown, 0, 0, bodyOf({1}));        // index 1, skipped
  putBytes(records, record(test_chunks::Stored, 1, 0, bodyOf({2})));      // index 2, parent 1 has no chunk
  putBytes(records, record(test_chunks::Stored, 0, 0, bodyOf({3})));      // index 3
  // The top bit of the packing byte puts the record among its parent's attachments; the lower
  // seven bits are 0 here, so the body is stored.
  putBytes(records, record(test_chunks::Stored, 3, 0x80, bodyOf({4})));   // index 4, attachment of 3
  putBytes(records, endTag());
  ChunkDocument document;
  EXPECT_EQ(loadInto(document, archiveOf("INST", "0300", records)), 1);
  std::vector<Chunk*> children = listOf(document.firstChild());
  ASSERT_EQ(children.size(), 1u);
  EXPECT_EQ(payloadOf(children[0]), Bytes{3});
  ASSERT_NE(children[0]->firstAttachment(), nullptr);
  EXPECT_EQ(payloadOf(children[0]->firstAttachment()), Bytes{4});
  EXPECT_EQ(document.entry(1), nullptr);
  // A dropped chunk also has to leave the table, or a later record could name a deleted chunk as
  // its parent.
  EXPECT_EQ(document.entry(2), nullptr);
  EXPECT_EQ(document.entry(3), children[0]);
  EXPECT_EQ(children[0]->objectIndex(), 3);
  // Four records took the numbers 1 to 4, two of them in vain.
  EXPECT_EQ(document.nextObjectIndex(), 5);
  // One chunk was destroyed, the one with the missing parent. The unknown tag never became a
  // chunk, and the two that stayed are still alive, as the document is.
  int destroyed = 0;
  for (const Entry& e : log) destroyed += e.kind == Entry::Destroyed;
  EXPECT_EQ(destroyed, 1);
}

TEST_F(DocumentFixture, AMultiStreamRecordIsGoneAfterTheLoadAndItsRecordsStay) {
  Bytes records = record(Tags::MultiStream, 0, 0,
                         multiStreamBody({record(test_chunks::Stored, 0, 0, bodyOf({1})),
                                          record(test_chunks::Stored, 0, 0x80, bodyOf({2}))}));
  // Index 1 the multi-stream, 2 and 3 the carried chunks, 4 and 5 their deferred bodies; 6 is this record.
  putBytes(records, record(test_chunks::Stored, 2, 0, bodyOf({3})));
  putBytes(records, endTag());
  ChunkDocument document;
  EXPECT_EQ(loadInto(document, archiveOf("INST", "0300", records)), 1);
  std::vector<Chunk*> children = listOf(document.firstChild());
  ASSERT_EQ(children.size(), 1u);
  EXPECT_EQ(payloadOf(children[0]), Bytes{1});
  // The carried chunk keeps the number it was given inside the multi-stream although its carrier
  // is gone.
  EXPECT_EQ(children[0]->objectIndex(), 2);
  ASSERT_NE(children[0]->firstChild(), nullptr);
  EXPECT_EQ(payloadOf(children[0]->firstChild()), Bytes{3});
  EXPECT_EQ(children[0]->firstChild()->objectIndex(), 6);
  // The second carried record has parent 0 and the top bit set, so it becomes an attachment of the
  // document itself.
  ASSERT_NE(document.firstAttachment(), nullptr);
  EXPECT_EQ(payloadOf(document.firstAttachment()), Bytes{2});
  EXPECT_EQ(document.entry(1), nullptr);
  for (Chunk* chunk : children) EXPECT_FALSE(chunk->isA(Tags::MultiStream));
}

// A chunk is in the table before its own record is read, so a record can name itself. Such a
// record is dropped, and so is one whose parent has already been deleted; the load goes on after
// both and still ends with 1.
TEST_F(DocumentFixture, RecordsThatNameThemselvesOrADroppedChunkAsParentAreDropped) {
  Bytes records = record(test_chunks::Stored, 1, 0, bodyOf({1}));  // index 1, its own parent
  // Index 2 the multi-stream; its carried record (index 3) is its own child and goes with it.
  putBytes(records, record(Tags::MultiStream, 0, 0, multiStreamBody({record(test_chunks::Stored, 2, 0, bodyOf({2}))})));
  putBytes(records, record(test_chunks::Stored, 3, 0, bodyOf({3})));  // index 5: parent 3 is gone
  putBytes(records, record(test_chunks::Stored, 0, 0, bodyOf({4})));  // index 6
  putBytes(records, endTag());
  ChunkDocument document;
  EXPECT_EQ(loadInto(document, archiveOf("INST", "0300", records)), 1);
  std::vector<Chunk*> children = listOf(document.firstChild());
  ASSERT_EQ(children.size(), 1u);
  EXPECT_EQ(payloadOf(children[0]), Bytes{4});
  // This includes index 4, the deferred body, which leaves no chunk behind either.
  for (int32_t i = 1; i < 6; ++i) EXPECT_EQ(document.entry(i), nullptr) << i;
}

// Numbering restarts with each load, since the parent indices in an archive count from its own
// start. The chunks of the first load stay in the tree but can no longer be found by index, so
// entry 1 is the second child and the next number is 2, not 3.
TEST_F(DocumentFixture, ASecondLoadResetsTheTableAndAppendsToTheChildren) {
  Bytes records = record(test_chunks::Stored, 0, 0, bodyOf({1}));
  putBytes(records, endTag());
  Bytes archive = archiveOf("INST", "0300", records);
  ChunkDocument document;
  EXPECT_EQ(loadInto(document, archive), 1);
  EXPECT_EQ(loadInto(document, archive), 1);
  EXPECT_EQ(listOf(document.firstChild()).size(), 2u);
  EXPECT_EQ(document.nextObjectIndex(), 2);
  EXPECT_EQ(document.entry(1), document.firstChild()->nextSibling());
}

// --- Listeners --------------------------------------------------------------------------------------------------

TEST_F(DocumentFixture, ListenersAreFilteredByEventAndKind) {
  // The member is a local used just to produce a valid file body; the chunk the load creates from
  // those bytes is a different one.
  FileChunk member;
  ASSERT_TRUE(member.setName("a.txt"));
  const uint8_t contents[] = {1, 2, 3};
  ASSERT_TRUE(member.setContents(contents, 3));
  Bytes fileBody = test_records::bodyBytes(member);
  Bytes records = record(test_chunks::Stored, 0, 0, bodyOf({1}));
  putBytes(records, record(Tags::File, 0, 0, fileBody));
  // The kind is `Lz`, but the packing byte 0x80 says stored, and the byte decides how the body is
  // read. Parent 2 is the file member, so this becomes its attachment.
  putBytes(records, record(test_chunks::Lz, 2, 0x80, bodyOf({2})));
  putBytes(records, endTag());

  ChunkDocument document;
  LogListener everything;
  LogListener fileLoads;
  LogListener testAttaches;
  LogListener removed;
  // Event code 0 lets all events through, and the kind `Container` matches the test chunks and the
  // file member alike, so this listener hears the whole load.
  ASSERT_TRUE(document.addListener(0, Tags::Container, &everything));
  ASSERT_TRUE(document.addListener(ChunkEvent::Loaded, Tags::File, &fileLoads));
  ASSERT_TRUE(document.addListener(ChunkEvent::Attached, test_chunks::Lz, &testAttaches));
  // Two registrations with different filters and one removal: `removeListener` drops all
  // registrations of a listener, so nothing may arrive below.
  ASSERT_TRUE(document.addListener(0, Tags::Container, &removed));
  ASSERT_TRUE(document.addListener(ChunkEvent::Loaded, Tags::Container, &removed));
  EXPECT_FALSE(document.addListener(0, Tags::Container, nullptr));
  EXPECT_TRUE(document.removeListener(&removed));
  EXPECT_EQ(loadInto(document, archiveOf("INST", "0300", records)), 1);

  std::vector<Chunk*> children = listOf(document.firstChild());
  ASSERT_EQ(children.size(), 2u);
  Chunk* attached = children[1]->firstAttachment();
  ASSERT_NE(attached, nullptr);
  // A record is linked to its parent before its body is read, so Attached comes before Loaded, and
  // both come before the next record starts. The attachment is the third record and so comes last.
  std::vector<std::pair<int32_t, Chunk*>> expected = {
      {ChunkEvent::Attached, children[0]}, {ChunkEvent::Loaded, children[0]}, {ChunkEvent::Attached, children[1]},
      {ChunkEvent::Loaded, children[1]},   {ChunkEvent::Attached, attached},  {ChunkEvent::Loaded, attached}};
  // The sizes must agree before the loop indexes both vectors, so a mismatch ends the test here.
  ASSERT_EQ(everything.received.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(everything.received[i].code, expected[i].first) << i;
    EXPECT_EQ(everything.received[i].sender, expected[i].second) << i;
  }
  ASSERT_EQ(fileLoads.received.size(), 1u);
  EXPECT_EQ(fileLoads.received[0].sender, children[1]);
  EXPECT_EQ(fileLoads.received[0].code, ChunkEvent::Loaded);
  ASSERT_EQ(testAttaches.received.size(), 1u);
  // The two children were attached too, but are of other kinds, so the filter let the `Lz` chunk
  // through alone.
  EXPECT_EQ(testAttaches.received[0].sender, attached);
  EXPECT_TRUE(removed.received.empty());
  EXPECT_TRUE(document.removeListener(&everything));
  EXPECT_TRUE(document.removeListener(&fileLoads));
  EXPECT_TRUE(document.removeListener(&testAttaches));
  EXPECT_FALSE(document.removeListener(&everything));  // the list is empty now
}

// Removes its own records on the first event it hears.
class OneShotListener : public Chunk {
 public:
  // The document is borrowed and has to outlive the listener, which calls back into it from
  // `onEvent`.
  explicit OneShotListener(ChunkDocument* document) : watched(document) {}
  int32_t onEvent(int32_t, int32_t, int32_t, Chunk*) override {
    ++heard;
    // Changes the listener list while `dispatch` is walking it, which is the situation under test.
    watched->removeListener(this);
    return 0;
  }
  ChunkDocument* watched;
  int heard = 0;
};

TEST_F(DocumentFixture, AListenerMayRemoveItselfWhileItIsBeingCalled) {
  ChunkDocument document;
  OneShotListener once(&document);
  LogListener after;
  // Registered twice in a row on purpose. The first call removes both registrations, so the second
  // must not be called any more, not even in the dispatch that is still running.
  document.addListener(0, Tags::Container, &once);
  document.addListener(0, Tags::Container, &once);
  document.addListener(0, Tags::Container, &after);
  // The first dispatch has to reach `after` although two entries before it vanish on the way. The
  // second finds `after` alone, which makes 1 event for `once` and 2 for `after`.
  document.dispatch(&document, ChunkEvent::Loaded, 0, 0);
  document.dispatch(&document, ChunkEvent::Loaded, 0, 0);
  EXPECT_EQ(once.heard, 1);
  EXPECT_EQ(after.received.size(), 2u);
}

// --- Load result ------------------------------------------------------------------------------------------------

TEST_F(DocumentFixture, TheLoadResultTellsACleanEndFromACut) {
  // A body is a 4-byte count and 40 bytes, and in front of it stand tag, length and parent with 4
  // bytes each and the packing byte, so each record is 13 + 44 = 57 bytes. The cuts at 2, 6, 10
  // and 12 fall before the body and leave no second child. The cut at 30 falls 17 bytes into the
  // body, and the chunk stays, as it was already attached.
  Bytes first = record(test_chunks::Stored, 0, 0, bodyOf(Bytes(40, 7)));
  Bytes second = record(test_chunks::Lz, 0, 0, bodyOf(Bytes(40, 8)));
  Bytes unknown = record(test_chunks::Unknown, 0, 0, bodyOf(Bytes(40, 9)));
  struct Case {
    const char* name;
    Bytes records;
    int32_t result;
    // Top-level chunks left after the load. A cut does not take back what came before it.
    size_t children;
  } cases[] = {
      {"ended by END", first + second + endTag(), 1, 2},
      {"data ends at a record boundary", first + second, 1, 2},
      {"END then more bytes", first + endTag() + Bytes(3, 0), 1, 1},
      {"cut inside a tag", first + Bytes(second.begin(), second.begin() + 2), 0, 1},
      {"cut inside a length word", first + Bytes(second.begin(), second.begin() + 6), 0, 1},
      {"cut inside a parent index", first + Bytes(second.begin(), second.begin() + 10), 0, 1},
      {"cut before the packing byte", first + Bytes(second.begin(), second.begin() + 12), 0, 1},
      // A length of 0 is no cut: the record's parent index reads as 0 (the document) and its body is empty.
      {"a record of length 0", first + Bytes(second.begin(), second.begin() + 4) + Bytes(4, 0) + second, 1, 3},
      {"cut inside a body", first + Bytes(second.begin(), second.begin() + 30), 0, 2},
      {"cut inside an unknown record", first + Bytes(unknown.begin(), unknown.begin() + 20), 0, 1},
      {"cut inside the END tag", first + Bytes(3, ' '), 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new document for each case, since a second load into the same one would append to the
    // children of the first.
    ChunkDocument document;
    EXPECT_EQ(loadInto(document, archiveOf("INST", "0300", c.records)), c.result);
    std::vector<Chunk*> children = listOf(document.firstChild());
    EXPECT_EQ(children.size(), c.children);
    // The count above is checked without ending the test, so the first element needs its own
    // guard.
    if (!children.empty()) {
      EXPECT_EQ(payloadOf(children[0]), Bytes(40, 7));
    }
  }
}

// The cut is applied to the finished file, so the packed file's own words still state the full
// length. That makes a cut exactly between two records count as a cut, where the test above, with
// a whole file around the same kind of records, gets 1.
TEST_F(DocumentFixture, ATruncatedArchiveFileLoadsWhatCameBeforeTheCut) {
  Bytes records = record(test_chunks::Stored, 0, 0, bodyOf(Bytes(100, 1)));
  size_t firstEnd = records.size();
  putBytes(records, record(test_chunks::Stored, 0, 0, bodyOf(Bytes(100, 2))));
  putBytes(records, endTag());
  Bytes archive = archiveOf("INST", "0300", records);
  // The 8 header bytes and the 12 bytes of packed-file words in front of the body. The first
  // record has 13 + 104 = 117 bytes, so its end lies at 137 in the file and the first cut is at
  // 138.
  size_t headerAndWords = 20;
  // Cuts inside a record, and one right behind the first record: word 3 still tells the body was longer.
  for (size_t cut : {headerAndWords + firstEnd + 1, headerAndWords + firstEnd + 50, archive.size() - 2,
                     headerAndWords + firstEnd, headerAndWords}) {
    SCOPED_TRACE(cut);
    ChunkDocument document;
    EXPECT_EQ(loadInto(document, Bytes(archive.begin(), archive.begin() + static_cast<long>(cut))), 0);
    std::vector<Chunk*> children = listOf(document.firstChild());
    if (cut == headerAndWords) {
      EXPECT_TRUE(children.empty());
    } else {
      // At least one, not exactly one: a cut inside the second body leaves the second chunk in the
      // tree as well.
      ASSERT_GE(children.size(), 1u);
      EXPECT_EQ(payloadOf(children[0]), Bytes(100, 1));
    }
  }
}

// --- Saving -----------------------------------------------------------------------------------------------------

// Builds the tree every round trip uses: three levels below the top, children and attachments, empty and large
// bodies, every packing type, file members, and an attachment of the document itself.
void buildTree(ChunkDocument& document) {
  // Appending hands the new chunks to the tree, so nothing here is deleted by hand. Subtrees are
  // put together partly before and partly after they are linked to their parent.
  TestChunk* top1 = newChunk(test_chunks::Stored, {1, 2, 3});
  TestChunk* note = newChunk(test_chunks::Lz, text(5000));
  note->appendChildren(newChunk(test_chunks::Rle, Bytes(4000, 0)));
  top1->appendAttachments(note);
  TestChunk* child = newChunk(test_chunks::Rle, Bytes(4000, 0));
  TestChunk* grandchild = newChunk(test_chunks::NoCodec, noise(300, 3));
  grandchild->appendAttachments(newChunk(test_chunks::Stored, {9}));
  grandchild->appendChildren(newChunk(test_chunks::Empty));
  child->appendChildren(newChunk(test_chunks::Empty));
  child->appendChildren(grandchild);
  top1->appendChildren(child);
  // An `Lz` chunk full of noise does not get smaller when packed, so it is written as stored,
  // while its packing attribute has to stay the same after loading.
  top1->appendChildren(newChunk(test_chunks::Lz, noise(20000, 4)));
  document.appendChildren(top1);

  document.appendChildren(newChunk(test_chunks::Empty));
  TestChunk* large = newChunk(test_chunks::Lz, text(300000));
  // An empty payload in a kind that has a body, as opposed to the `Empty` kind.
  large->appendChildren(newChunk(test_chunks::Stored, {}));
  large->appendAttachments(newChunk(test_chunks::Rle, noise(1000, 5)));
  document.appendChildren(large);

  FileChunk* member = new FileChunk;
  member->setName("viewer.txt");
  Bytes contents = text(10000);
  member->setContents(contents.data(), static_cast<int32_t>(contents.size()));
  document.appendChildren(member);
  // This member never gets a name, so the null name has to survive the round trip as null and not
  // turn into an empty string.
  FileChunk* emptyMember = new FileChunk;
  emptyMember->setContents(nullptr, 0);
  document.appendChildren(emptyMember);
  document.appendChildren(newChunk(test_chunks::Stored, noise(2000, 6)));

  // The document's own attachments form a list apart from its children and need a chunk with
  // something below it, so that both top-level lists are saved and loaded in depth.
  TestChunk* documentNote = newChunk(test_chunks::Stored, {4, 4});
  documentNote->appendChildren(newChunk(test_chunks::Lz, text(700)));
  document.appendAttachments(documentNote);
}

// Declared ahead because the two comparisons call each other: a chunk compares its lists, and a
// list compares its chunks.
void expectSameList(Chunk* expected, Chunk* actual, const std::string& where);

void expectSameChunk(Chunk* expected, Chunk* actual, const std::string& where) {
  // A failed ASSERT leaves just this function, so the siblings of a missing chunk are still
  // compared by the caller.
  ASSERT_NE(actual, nullptr) << where;
  EXPECT_EQ(actual->tag(), expected->tag()) << where;
  // The tags are compared above without stopping, so both casts rely on the kinds being equal.
  // File members are compared by name and contents, other chunks by payload.
  if (expected->isA(Tags::File)) {
    FileChunk* e = static_cast<FileChunk*>(expected);
    FileChunk* a = static_cast<FileChunk*>(actual);
    EXPECT_EQ(a->name() == nullptr, e->name() == nullptr) << where;
    if (a->name() != nullptr && e->name() != nullptr) {
      EXPECT_STREQ(a->name(), e->name()) << where;
    }
    int32_t es = 0;
    int32_t as = 0;
    const uint8_t* ed = e->contents(&es);
    const uint8_t* ad = a->contents(&as);
    ASSERT_EQ(as, es) << where;
    // The loaded member must hand out a non-null pointer even for empty contents, while the saved
    // one, which was given null and 0, is not asked for that. The size test below then keeps the
    // comparison away from `ed`.
    EXPECT_NE(ad, nullptr) << where;
    EXPECT_TRUE(es == 0 || Bytes(ad, ad + as) == Bytes(ed, ed + es)) << where;
  } else {
    EXPECT_EQ(payloadOf(actual), payloadOf(expected)) << where;
  }
  EXPECT_EQ(actual->packingType(), expected->packingType()) << where;
  // The path grows on the way down, so a failure reads like "children/0/attachments/0" and tells
  // where in the tree it is.
  expectSameList(expected->firstAttachment(), actual->firstAttachment(), where + "/attachments");
  expectSameList(expected->firstChild(), actual->firstChild(), where + "/children");
}

void expectSameList(Chunk* expected, Chunk* actual, const std::string& where) {
  std::vector<Chunk*> e = listOf(expected);
  std::vector<Chunk*> a = listOf(actual);
  // The lists must be equally long before they are walked side by side by index.
  ASSERT_EQ(a.size(), e.size()) << where;
  for (size_t i = 0; i < e.size(); ++i) {
    expectSameChunk(e[i], a[i], where + "/" + std::to_string(i));
  }
}

struct SaveCase {
  const char* name;
  // Whether the records are written inside multi-stream records or one after the other.
  bool multiStream;
  // Limit handed to the save options; 0 sets none. The plain cases pass 0 too.
  int32_t maxActive;
  LzMode lzMode;
};

class DocumentRoundTrip : public DocumentFixture, public ::testing::WithParamInterface<SaveCase> {};

TEST_P(DocumentRoundTrip, SavedAndLoadedGivesTheSameTreeAndTheSameBytesAgain) {
  const SaveCase& c = GetParam();
  // Stops the logging before the first chunk is made, because the trees here are compared directly
  // and no test step reads the log.
  test_chunks::eventLog() = nullptr;
  ChunkDocument original;
  buildTree(original);
  ChunkDocument::SaveOptions options;
  options.multiStream = c.multiStream;
  options.maxActive = c.maxActive;
  options.lzMode = c.lzMode;
  // The case name is part of the path, which keeps the parameter cases from using each other's
  // files.
  std::string first = tempPath((std::string(c.name) + "_first").c_str());
  std::string second = tempPath((std::string(c.name) + "_second").c_str());
  // Both saves get the same third argument, so it cannot be the cause of a difference between the
  // two files.
  ASSERT_TRUE(original.saveToFile(first.c_str(), options, 42));
  Bytes saved = readFile(first);
  ASSERT_GT(saved.size(), 28u);

  ChunkDocument loaded;
  ASSERT_EQ(loadInto(loaded, saved), 1);
  EXPECT_EQ(loaded.headerStatus(), 0);
  expectSameList(original.firstChild(), loaded.firstChild(), "children");
  expectSameList(original.firstAttachment(), loaded.firstAttachment(), "attachments");
  // The multi-stream chunks exist while loading but must be gone afterwards, with what they
  // carried linked directly to the document.
  for (Chunk* chunk : listOf(loaded.firstChild())) EXPECT_FALSE(chunk->isA(Tags::MultiStream));
  for (Chunk* chunk : listOf(loaded.firstChild())) EXPECT_EQ(chunk->parentChunk(), &loaded);

  // Equal bytes from the second save show that the load lost nothing the writer looks at,
  // including the order of the lists and the packing attributes.
  ASSERT_TRUE(loaded.saveToFile(second.c_str(), options, 42));
  // Compared as a plain bool, so a failure prints the short message and not the contents of two
  // large files.
  EXPECT_TRUE(readFile(second) == saved) << "a save of the loaded document differs";
  std::remove(first.c_str());
  std::remove(second.c_str());
}

// With a multi-stream the limit is tried at one, at two and without bound, so the carried records
// get interleaved in different ways while the loaded tree must stay the same.
INSTANTIATE_TEST_SUITE_P(Options, DocumentRoundTrip,
                         ::testing::Values(SaveCase{"Plain", false, 0, LzMode::Optimal},
                                           SaveCase{"PlainFast", false, 0, LzMode::Fast},
                                           SaveCase{"MultiStreamOneActive", true, 1, LzMode::Optimal},
                                           SaveCase{"MultiStreamTwoActive", true, 2, LzMode::Fast},
                                           SaveCase{"MultiStreamUnlimited", true, 0, LzMode::Optimal},
                                           SaveCase{"MultiStreamUnlimitedFast", true, 0, LzMode::Fast}),
                         [](const ::testing::TestParamInfo<SaveCase>& info) { return info.param.name; });

TEST_F(DocumentFixture, AnEmptyDocumentSavesAsHeaderAndEnd) {
  // With no chunks to carry, the multi-stream option must not add an empty multi-stream record, so
  // both runs give the same 24 bytes: 8 of header, 12 of packed-file words and the 4 of the end
  // tag.
  for (bool multiStream : {false, true}) {
    ChunkDocument empty;
    ChunkDocument::SaveOptions options;
    options.multiStream = multiStream;
    std::string path = tempPath("empty");
    ASSERT_TRUE(empty.saveToFile(path.c_str(), options, 1));
    Bytes bytes = readFile(path);
    std::remove(path.c_str());
    ASSERT_EQ(bytes.size(), 8u + 12u + 4u);
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 8), (Bytes{'I', 'N', 'S', 'T', '0', '3', '0', '0'}));
    ChunkDocument loaded;
    EXPECT_EQ(loadInto(loaded, bytes), 1);
    EXPECT_EQ(loaded.firstChild(), nullptr);
  }
}

TEST_F(DocumentFixture, SavingRefusesLegacyVersionsAndFilesNotOpenForWriting) {
  ChunkDocument document;
  document.appendChildren(newChunk(test_chunks::Stored, {1}));
  ChunkDocument::SaveOptions options;
  // The writer knows the current framing alone, so a version that would need the legacy one is
  // refused.
  options.version = Versions::V0200;
  std::string path = tempPath("legacy");
  EXPECT_FALSE(document.saveToFile(path.c_str(), options, 1));
  // Clears away whatever the refused save may have left at the path.
  std::remove(path.c_str());

  MemoryPipe pipe;
  pipe.setComplete(true);
  // A packed file built on a pipe is one to read from. `save` has to turn it down, just like a
  // null file, before writing.
  PackedFile reading(&pipe, 8);
  EXPECT_FALSE(document.save(&reading, ChunkDocument::SaveOptions()));
  EXPECT_FALSE(document.save(nullptr, ChunkDocument::SaveOptions()));
}

TEST_F(DocumentFixture, ANewerMinorVersionIsWrittenAndLoadsWithAWarningStatus) {
  ChunkDocument document;
  document.appendChildren(newChunk(test_chunks::Stored, {1}));
  ChunkDocument::SaveOptions options;
  // "0301" still uses the current framing, so it can be written, but the "0300" reader sees a
  // minor version above its own and reports the warning while loading the record as usual.
  options.version = makeFourCC("0301");
  std::string path = tempPath("minor");
  ASSERT_TRUE(document.saveToFile(path.c_str(), options, 1));
  Bytes bytes = readFile(path);
  std::remove(path.c_str());
  ChunkDocument loaded;
  EXPECT_EQ(loadInto(loaded, bytes), 1);
  EXPECT_EQ(loaded.headerStatus(), ChunkDocument::kNewerMinorVersion);
  ASSERT_NE(loaded.firstChild(), nullptr);
  EXPECT_EQ(payloadOf(loaded.firstChild()), Bytes{1});
}

}  // namespace
