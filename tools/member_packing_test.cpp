// MemberPacking through the tool's loader: for archives written with each packing, with and without the
// multi-stream, the packing shown for each member, its packed body's size and the totals.
#include "tools/member_packing.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#ifdef _WIN32
#include <process.h>
#define getpid _getpid
#else
#include <unistd.h>
#endif

#include "chunks/chunk_document.h"
#include "shell/file_chunk.h"
#include "streams/packed_file.h"
#include "tools/archive_file.h"

namespace {

struct PackingCase {
  const char* label;
  uint8_t packing;
  bool multiStream;
  const char* shown;   // the label of every member
  bool ownPackedSize;  // each member has a packed size of its own
};

class MemberPackingTest : public testing::TestWithParam<PackingCase> {};

TEST_P(MemberPackingTest, ShowsWhatAppliesToEachMember) {
  const PackingCase& c = GetParam();
  const std::string repetitive(5000, 'a');
  const std::string path = "member_packing_test_" + std::to_string(getpid()) + "_" + c.label + ".arc";
  {
    ChunkDocument document;
    for (const char* name : {"one.txt", "two.txt"}) {
      FileChunk* member = new FileChunk;
      member->setName(name);
      member->setContents(reinterpret_cast<const uint8_t*>(repetitive.data()), static_cast<int32_t>(repetitive.size()));
      member->setPacking(c.packing);
      document.appendChildren(member);
    }
    ChunkDocument::SaveOptions options;
    options.multiStream = c.multiStream;
    ASSERT_TRUE(document.saveToFile(path.c_str(), options, PackedFile::kDefaultSeed));
  }
  ArchiveFile archive;
  ASSERT_EQ(archive.load(path, false), ArchiveFile::Outcome::Clean) << archive.problem();
  std::remove(path.c_str());
  ASSERT_EQ(archive.members().size(), 2u);
  int64_t sum = 0;
  for (const FileChunk* member : archive.members()) {
    const MemberPacking::Entry* entry = archive.packing().find(member);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(archive.packing().label(*entry), c.shown);
    EXPECT_EQ(entry->carried, c.multiStream);
    if (c.ownPackedSize) {
      // A stored body is the size, the name's length and the name, and the contents.
      int64_t stored = 8 + 7 + static_cast<int64_t>(repetitive.size());
      if (c.packing == 0) {
        EXPECT_EQ(entry->packedBytes, stored);
      } else {
        EXPECT_GT(entry->packedBytes, 0);
        EXPECT_LT(entry->packedBytes, stored / 2);
      }
    } else {
      EXPECT_EQ(entry->packedBytes, 0);
    }
    sum += entry->packedBytes;
  }
  if (c.multiStream) {
    // The multi-stream's own body holds them both, packed by LZ.
    EXPECT_GT(archive.packing().packedTotal(), 0);
    EXPECT_LT(archive.packing().packedTotal(), static_cast<int64_t>(repetitive.size()));
  } else {
    EXPECT_EQ(archive.packing().packedTotal(), sum);
  }
  EXPECT_FALSE(archive.packing().wholeBodyPacked());
}

INSTANTIATE_TEST_SUITE_P(Packings, MemberPackingTest,
                         testing::Values(PackingCase{"Store", 0, false, "store", true},
                                         PackingCase{"Lz", 1, false, "lz", true},
                                         PackingCase{"Rle", 2, false, "rle", true},
                                         PackingCase{"StoreInMultiStream", 0, true, "lz (MSTR)", false},
                                         PackingCase{"RleInMultiStream", 2, true, "lz (MSTR)", false}),
                         [](const testing::TestParamInfo<PackingCase>& info) { return std::string(info.param.label); });

}  // namespace
