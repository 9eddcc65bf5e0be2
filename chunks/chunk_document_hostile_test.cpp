// Hostile archive shapes through a whole load, as the installer and the tool read them: nesting of any depth
// ("0200" sections, "0300" parent chains), many members (plain and carried by "MSTR"), a "MSTR" body spreading
// one-byte blocks over as many sub-streams, and size fields claiming far more than the data holds. Each must load
// without a crash, in one pass, with the tree the format gives; time and memory of these shapes are measured by
// bench/hostile_bench.
#include "tests/support/hostile_archives.h"

#include <gtest/gtest.h>

#include <string>

#include "chunks/chunk_document.h"
#include "shell/file_chunk.h"
#include "streams/memory_pipe.h"

namespace {

using hostile_archives::Bytes;

enum class Expect {
  Chain,       // one top-level member, each member the only child of the one before it, `count` deep
  Members,     // `count` top-level members m0, m1, ... of one byte each
  NoMembers,   // nothing made it into the tree
  Incomplete,  // `count` top-level members, each with its contents marked incomplete
};

struct HostileCase {
  const char* label;
  FourCC version;
  Bytes (*make)(int32_t);
  int32_t count;
  Expect expect;
};

Bytes claimTwoGigabytes(int32_t count) { return hostile_archives::sizeClaims(count, 0x7FFFFFF0); }

class HostileArchiveTest : public ::testing::TestWithParam<HostileCase> {
 protected:
  // Loads the archive as the installer does: a complete memory pipe, then the document's open.
  int32_t load(const Bytes& archive) {
    MemoryPipe pipe;
    pipe.appendInBlocks(archive.data(), static_cast<int32_t>(archive.size()));
    pipe.setComplete(true);
    return document.open(&pipe, Versions::V0300, Tags::InstallMagic);
  }

  ChunkDocument document;
};

TEST_P(HostileArchiveTest, LoadsWholeInOnePass) {
  const HostileCase& c = GetParam();
  Bytes archive = hostile_archives::archiveOf(
      c.version, c.make(c.count), ::testing::TempDir() + "chunk_document_hostile_test_" + c.label);
  ASSERT_FALSE(archive.empty());
  EXPECT_EQ(load(archive), 1);

  int32_t topLevel = 0;
  for (Chunk* chunk = document.firstChild(); chunk != nullptr; chunk = chunk->nextSibling()) ++topLevel;
  switch (c.expect) {
    case Expect::Chain: {
      ASSERT_EQ(topLevel, 1);
      int32_t depth = 0;
      Chunk* deepest = nullptr;
      for (Chunk* chunk = document.firstChild(); chunk != nullptr; chunk = chunk->firstChild()) {
        ASSERT_TRUE(chunk->isA(Tags::File));
        ASSERT_EQ(chunk->nextSibling(), nullptr);
        ASSERT_EQ(chunk->ownerDocument(), &document);
        deepest = chunk;
        ++depth;
      }
      EXPECT_EQ(depth, c.count);
      ASSERT_NE(deepest, nullptr);
      EXPECT_EQ(deepest->firstAttachment(), nullptr);
      break;
    }
    case Expect::Members: {
      ASSERT_EQ(topLevel, c.count);
      // Spot checks at both ends and in the middle: the order of the records, each member whole.
      int32_t i = 0;
      for (Chunk* chunk = document.firstChild(); chunk != nullptr; chunk = chunk->nextSibling(), ++i) {
        if (i != 0 && i != c.count / 2 && i != c.count - 1) continue;
        ASSERT_TRUE(chunk->isA(Tags::File));
        FileChunk* member = static_cast<FileChunk*>(chunk);
        EXPECT_EQ(std::string(member->name()), hostile_archives::memberName(i));
        int32_t size = 0;
        const uint8_t* contents = member->contents(&size);
        ASSERT_EQ(size, 1);
        EXPECT_EQ(contents[0], static_cast<uint8_t>(i));
        EXPECT_TRUE(member->contentsComplete());
      }
      break;
    }
    case Expect::NoMembers:
      EXPECT_EQ(topLevel, 0);
      break;
    case Expect::Incomplete:
      ASSERT_EQ(topLevel, c.count);
      for (Chunk* chunk = document.firstChild(); chunk != nullptr; chunk = chunk->nextSibling()) {
        ASSERT_TRUE(chunk->isA(Tags::File));
        EXPECT_FALSE(static_cast<FileChunk*>(chunk)->contentsComplete());
      }
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, HostileArchiveTest,
    ::testing::Values(
        HostileCase{"NestedSections100k", Versions::V0200, hostile_archives::nestedSections, 100000, Expect::Chain},
        HostileCase{"NestedSections1M", Versions::V0200, hostile_archives::nestedSections, 1000000, Expect::Chain},
        HostileCase{"ParentChain100k", Versions::V0300, hostile_archives::parentChain, 100000, Expect::Chain},
        HostileCase{"ParentChain1M", Versions::V0300, hostile_archives::parentChain, 1000000, Expect::Chain},
        HostileCase{"Members100k", Versions::V0300, hostile_archives::flatMembers, 100000, Expect::Members},
        HostileCase{"MultiStreamMembers100k", Versions::V0300, hostile_archives::multiStreamMembers, 100000,
                    Expect::Members},
        HostileCase{"MultiStreamOneByteSubStreams1M", Versions::V0300, hostile_archives::multiStreamOneByteBlocks,
                    1000000, Expect::NoMembers},
        HostileCase{"MembersClaimingTwoGigabytes", Versions::V0300, claimTwoGigabytes, 20, Expect::Incomplete}),
    [](const ::testing::TestParamInfo<HostileCase>& info) { return std::string(info.param.label); });

// A tree of any depth built in memory: moved between documents (the whole subtree takes the new document), and
// destroyed, without a call per level.
TEST(HostileTreeTest, ADeepChainMovesAndGoesWithoutRecursion) {
  constexpr int32_t kDepth = 1000000;
  ChunkDocument first;
  Chunk* top = new FileChunk;
  first.appendChildren(top);
  Chunk* deepest = top;
  for (int32_t i = 1; i < kDepth; ++i) {
    Chunk* below = new FileChunk;
    deepest->appendChildren(below);
    deepest = below;
  }
  // An attachment at the bottom: the walk reaches both lists.
  Chunk* attached = new FileChunk;
  deepest->appendAttachments(attached);
  EXPECT_EQ(deepest->ownerDocument(), &first);

  ASSERT_TRUE(top->detach());
  top->setDocumentRecursive(nullptr);
  EXPECT_EQ(deepest->ownerDocument(), nullptr);
  EXPECT_EQ(attached->ownerDocument(), nullptr);
  ChunkDocument second;
  second.appendChildren(top);
  EXPECT_EQ(deepest->ownerDocument(), &second);
  EXPECT_EQ(attached->ownerDocument(), &second);
  EXPECT_EQ(top->parentChunk(), &second);
}

}  // namespace
