// InstallArchive under Wine: the program's own resource "BINARY" 113, member lookup, writing members to disk and
// making folders.
#include "shell/install_archive.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "chunks/chunk_document.h"
#include "tests/support/dialog_test_driver.h"
#include "shell/crc32.h"
#include "shell/file_chunk.h"
#include "tests/support/win_test_support.h"

namespace {

using shell_test::Member;

// Gives the member's bytes as a string built from pointer and length, so zero bytes inside it
// survive. An absent member and an empty one both give an empty string; only `found` tells them
// apart.
std::string memberText(const InstallArchive& archive, const char* name, bool* found) {
  // Starts at -1, a size no lookup gives, so the check for 0 after a miss proves that findMember
  // wrote it.
  int32_t size = -1;
  const uint8_t* bytes = archive.findMember(name, &size);
  *found = bytes != nullptr;
  if (bytes == nullptr) {
    EXPECT_EQ(size, 0) << name;
    return std::string();
  }
  return std::string(reinterpret_cast<const char*>(bytes), static_cast<size_t>(size));
}

// Lookups in the archive this test program carries (made by instpack from tests/support/testdata/ at build time).
struct LookupCase {
  const char* name;
  bool found;
  const char* contents;
};

class OwnResourceTest : public ::testing::TestWithParam<LookupCase> {
 protected:
  // Static because it runs once, before there is a fixture object; all lookup cases then share the
  // one opened archive. The result is kept in `opened` for each case to assert.
  static void SetUpTestSuite() { opened = archive.open(); }
  static InstallArchive archive;
  static bool opened;
};

InstallArchive OwnResourceTest::archive;
bool OwnResourceTest::opened = false;

TEST_P(OwnResourceTest, FindsTheLastTopLevelMemberOfThatNameIgnoringCase) {
  const LookupCase& lookup = GetParam();
  ASSERT_TRUE(opened);
  ASSERT_NE(archive.loadedDocument(), nullptr);
  bool found = false;
  const std::string contents = memberText(archive, lookup.name, &found);
  EXPECT_EQ(found, lookup.found) << lookup.name;
  EXPECT_EQ(contents, lookup.contents) << lookup.name;
}

// The misses show that a name must match as a whole: "viewer" is only a prefix, and "viewer.txt "
// has a trailing space that is not trimmed. "empty.dat" is a hit with no bytes, unlike
// "missing.dll".
const LookupCase kLookups[] = {
    {"viewer.txt", true, "Torvix test agreement\r\nSecond line.\r\n"},
    {"VIEWER.TXT", true, "Torvix test agreement\r\nSecond line.\r\n"},
    {"vIeWeR.tXt", true, "Torvix test agreement\r\nSecond line.\r\n"},
    {"Twin.txt", true, "second twin"},  // "Twin.txt" then "twin.TXT": the later wins
    {"TWIN.TXT", true, "second twin"},
    {"empty.dat", true, ""},
    {"viewer", false, ""},
    {"viewer.txt ", false, ""},
    {"", false, ""},
    {"missing.dll", false, ""},
};

INSTANTIATE_TEST_SUITE_P(Lookups, OwnResourceTest, ::testing::ValuesIn(kLookups));

TEST(InstallArchiveTest, OpenWithoutTheResourceStillGivesAnEmptyDocument) {
  // kernel32 carries no "BINARY" 113: the document is created, and it holds nothing.
  InstallArchive archive;
  // GetModuleHandleA adds no reference to the module, so there is nothing to release afterwards.
  ASSERT_TRUE(archive.open(GetModuleHandleA("kernel32.dll")));
  int32_t size = -1;
  EXPECT_EQ(archive.findMember("viewer.txt", &size), nullptr);
  EXPECT_EQ(size, 0);
}

// Without open there is no document to search, and a lookup must still set the size to 0 rather
// than leave it as it was.
TEST(InstallArchiveTest, LookupBeforeOpenFindsNothing) {
  InstallArchive archive;
  int32_t size = -1;
  EXPECT_EQ(archive.findMember("viewer.txt", &size), nullptr);
  EXPECT_EQ(size, 0);
}

class BuiltArchiveTest : public ::testing::Test {
 protected:
  // The assertions leave only this helper: after a failure here the calling test still goes on to
  // its own checks.
  void open(const std::string& bytes) {
    ASSERT_FALSE(bytes.empty()) << "the archive could not be built";
    ASSERT_TRUE(archive.openBytes(bytes.data(), static_cast<int32_t>(bytes.size())));
  }
  // Looks at the pointer alone, so a member without contents counts as present.
  bool has(const char* name) {
    int32_t size = 0;
    return archive.findMember(name, &size) != nullptr;
  }
  InstallArchive archive;
};

TEST_F(BuiltArchiveTest, AttachedAndNestedMembersAreNotFound) {
  open(shell_test::buildArchive([](ChunkDocument& document) {
    // Builds each place a member can hang: below another member, attached to a member, attached to
    // the document, and directly below the document. Only the last kind, "parent.bin" and
    // "top.bin", may be found.
    FileChunk* parent = shell_test::newMember({"parent.bin", "outer"});
    parent->appendChildren(shell_test::newMember({"nested.bin", "inner"}));
    parent->appendAttachments(shell_test::newMember({"parent-attachment.bin", "inner"}));
    document.appendChildren(parent);
    document.appendAttachments(shell_test::newMember({"attached.bin", "beside"}));
    document.appendChildren(shell_test::newMember({"top.bin", "top"}));
  }));
  EXPECT_TRUE(has("parent.bin"));
  EXPECT_TRUE(has("top.bin"));
  EXPECT_FALSE(has("nested.bin"));
  EXPECT_FALSE(has("parent-attachment.bin"));
  EXPECT_FALSE(has("attached.bin"));
}

TEST_F(BuiltArchiveTest, MemberWithoutANameIsNeverFound) {
  // The two nameless members come first, so finding "named" also shows that the search passes over
  // a null name and an empty one without stopping.
  open(shell_test::buildArchive({{nullptr, "anonymous"}, {"", "empty name"}, {"named", "x"}}));
  EXPECT_FALSE(has(""));
  EXPECT_TRUE(has("named"));
}

TEST_F(BuiltArchiveTest, DamagedArchiveKeepsTheMembersReadBeforeTheDamage) {
  std::string big;
  // Fills the member with pseudo-random bytes that are the same in each run, as unsigned
  // arithmetic wraps modulo 2^32. The top byte is taken because the low bits of such a generator
  // repeat after a short period, which would make the data easy to compress.
  for (uint32_t i = 0, x = 12345; i < 200000; ++i) {
    x = x * 1103515245u + 12345u;
    big.push_back(static_cast<char>(x >> 24));
  }
  const std::string whole =
      shell_test::buildArchive({{"viewer.txt", "kept"}, {"big.bin", big}, {"after.bin", "never reached"}});
  // Guards the cut below. With more than 100000 bytes in all, half is over 50000, far past the
  // four bytes of "viewer.txt" and far before the short "after.bin" at the end, so the cut falls
  // inside "big.bin".
  ASSERT_GT(whole.size(), 100000u);
  open(whole.substr(0, whole.size() / 2));
  bool found = false;
  EXPECT_EQ(memberText(archive, "viewer.txt", &found), "kept");
  EXPECT_TRUE(found);
  // The member cut short gives what arrived of it (the agreement page shows that much), is damaged, and is never
  // written to disk.
  int32_t size = -1;
  const uint8_t* arrived = archive.findMember("big.bin", &size);
  ASSERT_NE(arrived, nullptr);
  EXPECT_GT(size, 0);
  EXPECT_LT(size, 200000);
  // What arrived must be an exact beginning of the original, with no filler or garbage at its end.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(arrived), static_cast<size_t>(size)), big.substr(0, size));
  EXPECT_TRUE(archive.isDamaged("big.bin"));
  EXPECT_FALSE(archive.isDamaged("viewer.txt"));
  // Walks the document itself, since findMember would not show a duplicate. The cut member must be
  // there once and know that it is incomplete.
  int32_t inTree = 0;
  for (Chunk* chunk = archive.loadedDocument()->firstChild(); chunk != nullptr; chunk = chunk->nextSibling()) {
    const auto* file = dynamic_cast<const FileChunk*>(chunk);
    // The cast gives null for chunks of other kinds, and a name may be null, which std::string
    // must not be built from; both are tested before the comparison.
    if (file != nullptr && file->name() != nullptr && std::string(file->name()) == "big.bin") {
      ++inTree;
      EXPECT_FALSE(file->contentsComplete());
    }
  }
  EXPECT_EQ(inTree, 1);
  EXPECT_FALSE(has("after.bin"));
}

TEST_F(BuiltArchiveTest, BytesThatAreNoArchiveGiveAnEmptyDocument) {
  const std::string junk = "NOTANARCHIVE, just text that goes on for a while.";
  // The helper asserts that openBytes succeeds even for this text; that it was no archive shows
  // only in the header status checked below.
  open(junk);
  EXPECT_FALSE(has("viewer.txt"));
  EXPECT_NE(archive.loadedDocument()->headerStatus(), 1);
}

// Writing members and making folders, in a fresh folder under the temporary folder.
class WriteMemberTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base = wintest::tempFolder("write");
    // CreateDirectoryA fails on a folder that exists, so this also proves that the test starts
    // with a fresh one.
    ASSERT_TRUE(CreateDirectoryA(base.c_str(), nullptr));
    const std::string bytes = shell_test::buildArchive({{"plugin.dll", "MZ plug-in bytes"}, {"empty.dat", ""}});
    ASSERT_FALSE(bytes.empty());
    ASSERT_TRUE(archive.openBytes(bytes.data(), static_cast<int32_t>(bytes.size())));
  }
  void TearDown() override {
    // makeFolders leaves the process inside the folder it made, and Windows does not remove a
    // folder that is a process's current one, so the test steps out first.
    SetCurrentDirectoryA("C:\\");
    wintest::removeTree(base);
  }

  std::string base;
  InstallArchive archive;
};

// A member written to a path, and what the file then holds.
struct WrittenCase {
  const char* label;
  const char* path;      // below the test's folder
  const char* member;    // its name as asked for
  const char* existing;  // a file already at the path, or null
  const char* expected;
};

// GoogleTest finds this by argument lookup and prints the label in failure messages instead of the
// raw bytes of the struct.
void PrintTo(const WrittenCase& c, std::ostream* out) { *out << c.label; }

// Adds only the parameter interface: TestWithParam would bring in a second ::testing::Test base
// beside the one WriteMemberTest already has.
class WrittenMemberTest : public WriteMemberTest, public ::testing::WithParamInterface<WrittenCase> {};

TEST_P(WrittenMemberTest, FileHoldsTheMember) {
  const WrittenCase& c = GetParam();
  const std::string path = base + "\\" + c.path;
  if (c.existing != nullptr) {
    ASSERT_TRUE(wintest::writeFile(path, c.existing));
  }
  EXPECT_TRUE(archive.writeMember(path.c_str(), c.member));
  // Differs from each expected text, the empty one included, so the comparison cannot pass on a
  // string that was never filled.
  std::string written = "not what was written";
  ASSERT_TRUE(wintest::readFile(path, &written));
  EXPECT_EQ(written, c.expected);
}

// The first case needs both folders made and asks for the name in another case. In the last, the
// old file is longer than the member, so any of its tail left behind would show.
INSTANTIATE_TEST_SUITE_P(
    Cases, WrittenMemberTest,
    ::testing::Values(
        WrittenCase{"IntoNewFolders", "one\\two\\plugin.dll", "PLUGIN.DLL", nullptr, "MZ plug-in bytes"},
        WrittenCase{"EmptyMemberMakesAnEmptyFile", "empty.dat", "empty.dat", nullptr, ""},
        WrittenCase{"ReplacesAnExistingFile", "plugin.dll", "plugin.dll", "an older and much longer plug-in file",
                    "MZ plug-in bytes"}),
    [](const ::testing::TestParamInfo<WrittenCase>& info) { return std::string(info.param.label); });

// A damaged member is never written: writeMember fails and leaves no file, while the archive's other members are
// written as ever. Without a checksum record members are written as long as they are not cut short; an intact
// record is the list of what the archive holds, so a member it does not list is damaged.
struct DamageCase {
  const char* label;
  shell_test::Damage damage;
  // The expected answer of isDamaged; writeMember must give the opposite.
  bool damaged;
};

void PrintTo(const DamageCase& c, std::ostream* out) { *out << c.label; }

class DamagedMemberTest : public WriteMemberTest, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(DamagedMemberTest, IsNeverWritten) {
  const DamageCase& c = GetParam();
  const std::string plugin = "MZ plug-in bytes, long enough to be cut";
  const std::string bytes = shell_test::buildDamagedArchive(
      {{"viewer.txt", "agreement"}, {"plugin.dll", plugin}, {"empty.dat", ""}}, "plugin.dll", c.damage);
  ASSERT_FALSE(bytes.empty());
  // A separate archive holds the damage; the fixture supplies only the folder to write into.
  InstallArchive damaged;
  ASSERT_TRUE(damaged.openBytes(bytes.data(), static_cast<int32_t>(bytes.size())));

  // Asked in capitals, so the damage check has to ignore case just as lookup does.
  EXPECT_EQ(damaged.isDamaged("PLUGIN.DLL"), c.damaged);
  const std::string path = base + "\\sub\\plugin.dll";
  EXPECT_EQ(damaged.writeMember(path.c_str(), "plugin.dll"), !c.damaged);
  std::string written;
  if (c.damaged) {
    EXPECT_FALSE(wintest::fileExists(path));
  } else {
    ASSERT_TRUE(wintest::readFile(path, &written));
    EXPECT_EQ(written, plugin);
  }
  // What arrived is still there to be shown (the bytes are all there: only the size field claims more).
  int32_t size = 0;
  const uint8_t* shown = damaged.findMember("plugin.dll", &size);
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(shown), static_cast<size_t>(size)), plugin);

  // These members stand before and after the damaged one in the archive, so damage must not spread
  // in either direction.
  for (const char* other : {"viewer.txt", "empty.dat"}) {
    EXPECT_FALSE(damaged.isDamaged(other)) << other;
    EXPECT_TRUE(damaged.writeMember((base + "\\" + other).c_str(), other)) << other;
  }
  // False does not mean that the member exists: an absent one is not damaged, yet writing it
  // fails.
  EXPECT_FALSE(damaged.isDamaged("missing.dll"));
}

using shell_test::Damage;
INSTANTIATE_TEST_SUITE_P(
    Kinds, DamagedMemberTest,
    ::testing::Values(DamageCase{"Whole", Damage::None, false}, DamageCase{"CutShort", Damage::CutShort, true},
                      DamageCase{"CutShortWithoutChecksums", Damage::CutShortNoRecord, true},
                      DamageCase{"ContentsDiffer", Damage::ContentsDiffer, true},
                      DamageCase{"SizeDiffers", Damage::SizeDiffers, true},
                      DamageCase{"EntryLostInADamagedRecord", Damage::RecordDamaged, true},
                      DamageCase{"NoChecksumRecord", Damage::NoRecord, false},
                      DamageCase{"NotListed", Damage::Unlisted, true},
                      DamageCase{"NameDiffersInCase", Damage::NameCase, true}),
    [](const ::testing::TestParamInfo<DamageCase>& info) { return std::string(info.param.label); });

TEST_F(WriteMemberTest, MissingMemberFailsButLeavesTheFoldersMade) {
  const std::string path = base + "\\first\\second\\missing.dll";
  // The folders are made before the member is looked up, so their presence afterwards says nothing
  // about success.
  EXPECT_FALSE(archive.writeMember(path.c_str(), "missing.dll"));
  EXPECT_TRUE(wintest::folderExists(base + "\\first"));
  EXPECT_TRUE(wintest::folderExists(base + "\\first\\second"));
  EXPECT_FALSE(wintest::fileExists(path));
}

TEST_F(WriteMemberTest, FileThatCannotBeOpenedFails) {
  // The target is an existing folder.
  const std::string path = base + "\\taken";
  ASSERT_TRUE(CreateDirectoryA(path.c_str(), nullptr));
  // The member exists in the archive, so the failure can come only from the target path.
  EXPECT_FALSE(archive.writeMember(path.c_str(), "plugin.dll"));
}

TEST_F(WriteMemberTest, OverlongPathIsRefused) {
  // The 300 characters alone exceed MAX_PATH (260), however short the temporary folder's path is.
  const std::string path = base + "\\" + std::string(300, 'x') + "\\plugin.dll";
  EXPECT_FALSE(archive.writeMember(path.c_str(), "plugin.dll"));
  EXPECT_FALSE(archive.makeFolders((base + "\\" + std::string(300, 'y')).c_str()));
}

TEST_F(WriteMemberTest, MakeFoldersCreatesOnlyWhatIsMissingAndLeavesTheCurrentDirectory) {
  ASSERT_TRUE(CreateDirectoryA((base + "\\exists").c_str(), nullptr));
  ASSERT_TRUE(SetCurrentDirectoryA("C:\\"));
  const std::string folder = base + "\\exists\\made";
  EXPECT_TRUE(archive.makeFolders(folder.c_str()));
  EXPECT_TRUE(wintest::folderExists(folder));
  char current[MAX_PATH] = {};
  GetCurrentDirectoryA(sizeof current, current);
  EXPECT_EQ(lstrcmpiA(current, "C:\\"), 0) << current;
  // An existing folder is simply found.
  EXPECT_TRUE(archive.makeFolders(folder.c_str()));
}

TEST_F(WriteMemberTest, MakeFoldersFailsOnAPathStartingWithABackslash) {
  // The empty first prefix can be neither entered nor created; nothing is made.
  const std::string leaf = "torvix_rootless_" + std::to_string(GetCurrentProcessId());
  // The process id in the name keeps separate runs from meeting in the root of the drive, where
  // such a path would lead.
  EXPECT_FALSE(archive.makeFolders(("\\" + leaf + "\\sub").c_str()));
  EXPECT_FALSE(wintest::folderExists("C:\\" + leaf));
}

TEST_F(WriteMemberTest, MakeFoldersFailsBelowAFile) {
  const std::string file = base + "\\plain";
  // The target name is independent of the member's: "plugin.dll" becomes a plain file here, which
  // can be neither entered nor made again as a folder.
  ASSERT_TRUE(archive.writeMember(file.c_str(), "plugin.dll"));
  EXPECT_FALSE(archive.makeFolders((file + "\\below").c_str()));
}


// The seal the build writes beside the program's own archive: an archive that does not match it and holds no intact
// checksum record cannot be trusted at all, every member damaged (what arrived is still there to be shown); with an
// intact record the members are judged one by one; without a seal (another writer's archive) as always.
struct SealCase {
  const char* label;
  shell_test::Damage record;  // None: intact, RecordDamaged: damaged (plugin.dll's entry lost), NoRecord: none
  const char* seal;           // "none", "matching", "other" (another CRC-32) or "malformed"
  bool everythingDamaged;
};

void PrintTo(const SealCase& c, std::ostream* out) { *out << c.label; }

class SealTest : public WriteMemberTest, public ::testing::WithParamInterface<SealCase> {};

TEST_P(SealTest, ACopyThatDoesNotMatchItsSealIsDamagedWhenNoIntactRecordChecksIt) {
  const SealCase& c = GetParam();
  const std::string bytes =
      shell_test::buildDamagedArchive({{"viewer.txt", "agreement"}, {"plugin.dll", "plug-in"}}, "plugin.dll", c.record);
  ASSERT_FALSE(bytes.empty());
  ArchiveSeal seal;
  seal.size = static_cast<uint32_t>(bytes.size());
  seal.crc = Crc32::of(bytes.data(), bytes.size()) ^ (std::strcmp(c.seal, "other") == 0 ? 1u : 0u);
  seal.wellFormed = std::strcmp(c.seal, "malformed") != 0;
  InstallArchive archive;
  ASSERT_TRUE(archive.openBytes(bytes.data(), static_cast<int32_t>(bytes.size()),
                                std::strcmp(c.seal, "none") == 0 ? nullptr : &seal));

  EXPECT_EQ(archive.isDamaged("viewer.txt"), c.everythingDamaged);
  EXPECT_EQ(archive.writeMember((base + "\\viewer.txt").c_str(), "viewer.txt"), !c.everythingDamaged);
  EXPECT_EQ(archive.isDamaged("missing.dll"), c.everythingDamaged);
  int32_t size = 0;
  EXPECT_NE(archive.findMember("viewer.txt", &size), nullptr);
  EXPECT_EQ(size, 9);
  delete archive.loadedDocument();
}

INSTANTIATE_TEST_SUITE_P(
    Seals, SealTest,
    ::testing::Values(SealCase{"NoRecordMatching", Damage::NoRecord, "matching", false},
                      SealCase{"NoRecordOther", Damage::NoRecord, "other", true},
                      SealCase{"NoRecordMalformedSeal", Damage::NoRecord, "malformed", true},
                      SealCase{"NoRecordNoSeal", Damage::NoRecord, "none", false},
                      SealCase{"DamagedRecordOther", Damage::RecordDamaged, "other", true},
                      SealCase{"DamagedRecordMatching", Damage::RecordDamaged, "matching", false},
                      SealCase{"IntactRecordOther", Damage::None, "other", false},
                      SealCase{"IntactRecordNoSeal", Damage::None, "none", false}),
    [](const ::testing::TestParamInfo<SealCase>& info) { return std::string(info.param.label); });

}  // namespace
