// The pairing rule over small archives: each row is the members in archive order, the checksum record's entries
// (or none), and what the rule makes of every member, of the names the setup asks for, and which entries go
// unanswered.
#include "shell/member_pairing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chunks/chunk_document.h"
#include "shell/checksum_chunk.h"
#include "shell/crc32.h"
#include "shell/file_chunk.h"
#include "tests/support/test_chunk_body.h"

namespace {

using chunk_body::Bytes;
using chunk_body::put32;
using chunk_body::readInto;
using V = ChecksumChunk::Verdict;

struct Item {
  const char* name;  // null: no name
  std::string contents;
  bool cut = false;  // a member whose body ended early
};

struct PairingCase {
  const char* label;
  std::vector<Item> members;
  bool record;  // the archive has a checksum record, with these entries
  std::vector<Item> entries;
  bool intact;
  std::vector<V> verdicts;             // one per member
  std::vector<std::string> missing;    // names of the unanswered entries, in the record's order
  std::vector<std::string> damaged;    // names the setup must treat as damaged
  std::vector<std::string> undamaged;  // names it may install (or that are really missing)
  std::vector<int32_t> found;          // find() of each undamaged name
};

FileChunk* makeMember(const Item& item) {
  auto* chunk = new FileChunk;
  if (!item.cut) {
    EXPECT_TRUE(chunk->setName(item.name));
    EXPECT_TRUE(chunk->setContents(reinterpret_cast<const uint8_t*>(item.contents.data()),
                                   static_cast<int32_t>(item.contents.size())));
    return chunk;
  }
  Bytes body;
  put32(body, static_cast<uint32_t>(item.contents.size()));
  const std::string name = item.name != nullptr ? item.name : "";
  put32(body, static_cast<uint32_t>(name.size()));
  body.insert(body.end(), name.begin(), name.end());
  body.insert(body.end(), item.contents.begin(), item.contents.begin() + item.contents.size() / 2);
  readInto(*chunk, body);
  EXPECT_FALSE(chunk->contentsComplete());
  return chunk;
}

void readRecord(ChecksumChunk& record, const std::vector<Item>& entries, bool intact) {
  Bytes body;
  put32(body, static_cast<uint32_t>(entries.size()));
  for (const Item& entry : entries) {
    const std::string name = entry.name != nullptr ? entry.name : "";
    put32(body, static_cast<uint32_t>(name.size()));
    body.insert(body.end(), name.begin(), name.end());
    put32(body, static_cast<uint32_t>(entry.contents.size()));
    put32(body, Crc32::of(entry.contents.data(), entry.contents.size()));
  }
  put32(body, Crc32::of(body.data(), body.size()) ^ (intact ? 0u : 1u));
  readInto(record, body);
  ASSERT_EQ(record.intact(), intact);
}

class MemberPairingTest : public ::testing::TestWithParam<PairingCase> {};

TEST_P(MemberPairingTest, JudgesMembersAndNames) {
  const PairingCase& c = GetParam();
  ChunkDocument document;
  for (const Item& item : c.members) document.appendChildren(makeMember(item));
  auto* record = new ChecksumChunk;
  readRecord(*record, c.entries, c.intact);
  // The record is a top-level chunk too; it is not a member.
  if (c.record) {
    document.appendChildren(record);
  } else {
    delete record;
    record = nullptr;
  }

  MemberPairing pairing;
  ASSERT_TRUE(pairing.pair(&document, record));
  ASSERT_EQ(pairing.memberCount(), static_cast<int32_t>(c.members.size()));
  for (int32_t i = 0; i < pairing.memberCount(); ++i) {
    EXPECT_EQ(pairing.verdict(i), c.verdicts[static_cast<size_t>(i)]) << "member " << i;
  }
  std::vector<std::string> missing;
  for (int32_t k = 0; k < pairing.missingCount(); ++k) missing.push_back(pairing.missing(k)->name);
  EXPECT_EQ(missing, c.missing);
  for (const std::string& name : c.damaged) EXPECT_TRUE(pairing.nameDamaged(name.c_str())) << name;
  for (size_t k = 0; k < c.undamaged.size(); ++k) {
    EXPECT_FALSE(pairing.nameDamaged(c.undamaged[k].c_str())) << c.undamaged[k];
    EXPECT_EQ(pairing.find(c.undamaged[k].c_str()), c.found[k]) << c.undamaged[k];
  }

  // A broken seal leaves nothing to trust, whatever the record said.
  pairing.condemnAll();
  for (int32_t i = 0; i < pairing.memberCount(); ++i) EXPECT_EQ(pairing.verdict(i), V::SealBroken);
  EXPECT_TRUE(pairing.nameDamaged("viewer.txt"));
  EXPECT_TRUE(pairing.nameDamaged("no such member"));
}

const std::string kJar = "PK jar bytes";
const std::string kText = "agreement";

INSTANTIATE_TEST_SUITE_P(
    Shapes, MemberPairingTest,
    ::testing::Values(
        PairingCase{"EveryMemberListed",
                    {{"viewer.txt", kText}, {"NNTorvix.jar", kJar}},
                    true,
                    {{"viewer.txt", kText}, {"NNTorvix.jar", kJar}},
                    true,
                    {V::Whole, V::Whole},
                    {},
                    {},
                    {"VIEWER.TXT", "nntorvix.jar", "torv.inf"},
                    {0, 1, -1}},
        // One case bit of the name flipped: the setup would find the member under the listed name.
        PairingCase{"NameDiffersInCase",
                    {{"viewer.txt", kText}, {"NNtorvix.jar", kJar}},
                    true,
                    {{"viewer.txt", kText}, {"NNTorvix.jar", kJar}},
                    true,
                    {V::Whole, V::Unlisted},
                    {"NNTorvix.jar"},
                    {"NNTorvix.jar", "NNtorvix.jar"},
                    {"viewer.txt"},
                    {0}},
        PairingCase{"ListedMemberMissing",
                    {{"viewer.txt", kText}},
                    true,
                    {{"viewer.txt", kText}, {"NNTorvix.jar", kJar}},
                    true,
                    {V::Whole},
                    {"NNTorvix.jar"},
                    {"NNTorvix.jar", "nntorvix.JAR"},
                    {"viewer.txt", "torv.inf"},
                    {0, -1}},
        // A later member the record does not list wins a listed name.
        PairingCase{"UnlistedMemberWinsAListedName",
                    {{"NNTorvix.jar", kJar}, {"nntorvix.jar", "other"}},
                    true,
                    {{"NNTorvix.jar", kJar}},
                    true,
                    {V::Whole, V::Unlisted},
                    {},
                    {"NNTorvix.jar"},
                    {},
                    {}},
        // The entry that wins the name describes the member before: the winner is not the member listed last.
        PairingCase{"WinnerUnderAnotherMembersEntry",
                    {{"a", "first"}, {"A", "second"}},
                    true,
                    {{"A", "second"}, {"a", "first"}},
                    true,
                    {V::Whole, V::ListedAsAnother},
                    {},
                    {"a", "A"},
                    {},
                    {}},
        // The later of two listed twins went missing: the earlier one would be installed in its place.
        PairingCase{"LaterTwinMissing",
                    {{"Twin.txt", "first"}},
                    true,
                    {{"Twin.txt", "first"}, {"twin.TXT", "second"}},
                    true,
                    {V::ListedAsAnother},
                    {"twin.TXT"},
                    {"twin.txt"},
                    {},
                    {}},
        PairingCase{"EarlierTwinMissing",
                    {{"twin.TXT", "second"}},
                    true,
                    {{"Twin.txt", "first"}, {"twin.TXT", "second"}},
                    true,
                    {V::Whole},
                    {"Twin.txt"},
                    {},
                    {"Twin.txt"},
                    {0}},
        PairingCase{"TwinsBothListed",
                    {{"Twin.txt", "first"}, {"twin.TXT", "second"}, {"Twin.txt", "third"}},
                    true,
                    {{"Twin.txt", "first"}, {"twin.TXT", "second"}, {"Twin.txt", "third"}},
                    true,
                    {V::Whole, V::Whole, V::Whole},
                    {},
                    {},
                    {"TWIN.TXT"},
                    {2}},
        PairingCase{"SizeOrContentsDiffer",
                    {{"a", "abc"}, {"b", "xyz"}},
                    true,
                    {{"a", "abcd"}, {"b", "xyw"}},
                    true,
                    {V::SizeDiffers, V::ContentsDiffer},
                    {},
                    {"a", "b"},
                    {},
                    {}},
        // A cut winner stays cut short, whatever its entry.
        PairingCase{"CutWinner",
                    {{"a", "abcdef", true}},
                    true,
                    {{"A", "abcdef"}},
                    true,
                    {V::CutShort},
                    {"A"},
                    {"a"},
                    {},
                    {}},
        PairingCase{"NamelessMembersPairInOrder",
                    {{nullptr, "one"}, {nullptr, "two"}, {"b", "b"}},
                    true,
                    {{nullptr, "one"}, {nullptr, "two"}, {"b", "b"}},
                    true,
                    {V::Whole, V::Whole, V::Whole},
                    {},
                    {},
                    {"b"},
                    {2}},
        // A damaged record still confirms what its entries describe; without an entry nothing is confirmed.
        PairingCase{"DamagedRecord",
                    {{"a", "abc"}, {"B", "xyz"}},
                    true,
                    {{"a", "abc"}, {"b", "xyz"}},
                    false,
                    {V::Whole, V::Unconfirmed},
                    {"b"},
                    {"b"},
                    {"a"},
                    {0}},
        // Without a record, members of any names are unchecked and a missing name is only missing.
        PairingCase{"NoRecord",
                    {{"a", "abc"}, {"A", "xyz"}, {"c", "cut", true}},
                    false,
                    {},
                    true,
                    {V::Unchecked, V::Unchecked, V::CutShort},
                    {},
                    {"c"},
                    {"a", "missing"},
                    {1, -1}}),
    [](const ::testing::TestParamInfo<PairingCase>& info) { return std::string(info.param.label); });

TEST(MemberPairing, AnEmptyArchiveHasNothingDamagedButListedNames) {
  ChunkDocument document;
  ChecksumChunk record;
  readRecord(record, {{"viewer.txt", kText}}, true);
  MemberPairing pairing;
  ASSERT_TRUE(pairing.pair(&document, &record));
  EXPECT_EQ(pairing.memberCount(), 0);
  EXPECT_TRUE(pairing.nameDamaged("Viewer.txt"));
  EXPECT_FALSE(pairing.nameDamaged("torv.inf"));
  EXPECT_EQ(pairing.find("viewer.txt"), -1);
  ASSERT_TRUE(pairing.pair(&document, nullptr));
  EXPECT_FALSE(pairing.nameDamaged("viewer.txt"));
}

}  // namespace
