// StreamedMembers on a real load: which members it writes while the archive loads and gives the contents of back
// (so the members are not all held at once), which keep their contents for extract to write from memory, and that
// what it keeps for a member (a temporary, or a range of the scratch file for standard output) holds the member's
// bytes. What extract finally writes from it is tested through the program (instpack_test).
#include "tools/streamed_members.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "shell/file_chunk.h"
#include "tests/support/temp_folder_test.h"
#include "tests/support/record_archive.h"
#include "tools/archive_file.h"

namespace {

using testsupport::Bytes;
using testsupport::cutMemberRecord;
using testsupport::memberRecord;

struct Expected {
  const char* name;
  std::string contents;
  bool kept;       // a temporary (or a range of the scratch file) holds the member
  bool givenBack;  // its contents are gone from memory
};

struct ReleaseCase {
  const char* label;
  std::vector<Bytes> records;
  bool standardOutput;
  const char* existing;           // a file already in the folder, when not null
  std::vector<Expected> members;  // the top-level members, in order
};

const std::vector<ReleaseCase>& releaseCases() {
  static const std::vector<ReleaseCase> cases = {
      {"EachMemberGivesBackItsContents",
       {memberRecord("a.txt", "first", 0), memberRecord("b.txt", "second", 0)},
       false,
       nullptr,
       {{"a.txt", "first", true, true}, {"b.txt", "second", true, true}}},
      // The nested member comes after the winner and must leave its temporary alone.
      {"TwinBelowTheWinnerLeavesItsTemporary",
       {memberRecord("a.txt", "top", 0), memberRecord("A.TXT", "nested", 1),
        memberRecord("B.txt", "attached", 0, true)},
       false,
       nullptr,
       {{"a.txt", "top", true, true}}},
      {"LaterTwinEndsTheEarlierTemporary",
       {memberRecord("a.txt", "one", 0), memberRecord("A.txt", "two", 0)},
       false,
       nullptr,
       {{"a.txt", "one", false, true}, {"A.txt", "two", true, true}}},
      {"CutMemberKeepsWhatArrived",
       {cutMemberRecord("a.txt", 10, "abc", 0)},
       false,
       nullptr,
       {{"a.txt", "abc", false, false}}},
      {"ExistingTargetLeavesTheMemberInMemory",
       {memberRecord("a.txt", "new", 0), memberRecord("b.txt", "b", 0)},
       false,
       "a.txt",
       {{"a.txt", "new", false, false}, {"b.txt", "b", true, true}}},
      {"StandardOutputKeepsARangeOfTheScratchFile",
       {memberRecord("a.txt", "first", 0), memberRecord("b.txt", "", 0), memberRecord("A.txt", "third", 0)},
       true,
       nullptr,
       {{"a.txt", "first", false, true}, {"b.txt", "", true, true}, {"A.txt", "third", true, true}}},
  };
  return cases;
}

class StreamedMembersTest : public testsupport::TempFolderTest<testing::TestWithParam<int>> {
 protected:
  StreamedMembersTest() : TempFolderTest("streamed-members-test") {}
};

TEST_P(StreamedMembersTest, GivesBackOnlyWhatItKeeps) {
  const ReleaseCase& c = releaseCases()[static_cast<size_t>(GetParam())];
  const std::string path = work + "/in.arc";
  ASSERT_TRUE(testsupport::writeRecordsArchive(path, c.records));
  const std::string folder = work + "/out";
  if (c.existing != nullptr) {
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    std::ofstream(folder + "/" + c.existing) << "old";
  }
  StreamedMembers streamer(c.standardOutput ? "-" : folder, false);
  streamer.wantEverything();
  ArchiveFile archive;
  ASSERT_EQ(archive.load(path, false, &streamer), ArchiveFile::Outcome::Clean) << archive.problem();

  ASSERT_EQ(archive.members().size(), c.members.size());
  for (size_t i = 0; i < c.members.size(); ++i) {
    const Expected& want = c.members[i];
    const FileChunk* member = archive.members()[i];
    SCOPED_TRACE(want.name);
    const std::string target = c.standardOutput ? "-" : folder + "/" + want.name;
    EXPECT_EQ(streamer.holds(member, target), want.kept);
    // What judges the member stays whether or not its contents went.
    EXPECT_EQ(member->heldSize(), static_cast<int32_t>(want.contents.size()));
    EXPECT_EQ(member->contentCrc(), Crc32::of(want.contents.data(), want.contents.size()));
    EXPECT_EQ(member->contents(nullptr) == nullptr, want.givenBack);
    if (!want.kept) continue;
    const std::string copy = work + "/copy";
    std::FILE* to = std::fopen(copy.c_str(), "wb");
    ASSERT_NE(to, nullptr);
    EXPECT_TRUE(streamer.copyKept(member, to));
    std::fclose(to);
    EXPECT_EQ(test_bytes::readFile(copy), test_bytes::bytesOf(want.contents));
    if (c.standardOutput) continue;
    std::string problem;
    EXPECT_EQ(streamer.commit(member, target, &problem), StreamedMembers::Result::Committed) << problem;
    EXPECT_EQ(test_bytes::readFile(target), test_bytes::bytesOf(want.contents));
  }
}

INSTANTIATE_TEST_SUITE_P(Loads, StreamedMembersTest, testing::Range(0, static_cast<int>(releaseCases().size())),
                         [](const testing::TestParamInfo<int>& info) {
                           return std::string(releaseCases()[static_cast<size_t>(info.param)].label);
                         });

}  // namespace
