// Members that only check their bodies, decoded on worker threads while the load reads on, must come out exactly as
// members that read their records in place: for a whole archive, for archives cut short anywhere and for archives
// with bytes changed inside their packed bodies. And a load that ends with copies still waiting or being decoded
// must let them go when its members go.
#include "tools/checked_member.h"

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
#include "chunks/chunk_type_registry.h"
#include "streams/job_runner.h"
#include "streams/memory_pipe.h"
#include "streams/packed_file.h"
#include "tests/support/test_bytes.h"
#include "tools/archive_file.h"
#include "tools/thread_job_runner.h"

namespace {

using test_bytes::Bytes;

std::string tempPath(const char* name) {
  return ::testing::TempDir() + "checked_member_test_" + std::to_string(getpid()) + "_" + name;
}

bool writeFile(const std::string& path, const Bytes& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

// Text of words picked by a fixed generator (it packs to about a sixth).
Bytes wordText(size_t size, uint32_t seed) {
  static const char* const words[] = {"viewer ", "plug-in ", "torus ",  "mesh ",   "scene ",   "light ", "camera ",
                                      "render ", "frame ",   "vertex ", "normal ", "texture ", "\n"};
  Bytes out;
  uint32_t state = seed;
  while (out.size() < size) {
    state = state * 1664525u + 1013904223u;
    const char* word = words[(state >> 24) % (sizeof words / sizeof words[0])];
    for (const char* c = word; *c != '\0' && out.size() < size; ++c) out.push_back(static_cast<uint8_t>(*c));
  }
  return out;
}

// An LZ-packed archive of members from a few bytes to over a megabyte, one of them stored (it does not pack).
Bytes lzArchive() {
  ChunkDocument document;
  const size_t sizes[] = {1, 700, 40000, 1300000, 250000, 90000, 600000, 3};
  uint32_t seed = 1;
  for (size_t size : sizes) {
    FileChunk* member = new FileChunk;
    std::string name = "member" + std::to_string(seed) + ".txt";
    member->setName(name.c_str());
    Bytes contents = wordText(size, seed++);
    member->setContents(contents.data(), static_cast<int32_t>(contents.size()));
    member->setPacking(1);
    document.appendChildren(member);
  }
  FileChunk* stored = new FileChunk;
  stored->setName("noise.bin");
  Bytes noise(5000);
  uint32_t state = 7;
  for (uint8_t& b : noise) b = static_cast<uint8_t>((state = state * 1103515245u + 12345u) >> 16);
  stored->setContents(noise.data(), static_cast<int32_t>(noise.size()));
  stored->setPacking(1);
  document.appendChildren(stored);
  std::string path = tempPath("writer.arc");
  EXPECT_TRUE(document.saveToFile(path.c_str(), ChunkDocument::SaveOptions(), PackedFile::kDefaultSeed));
  Bytes bytes = test_bytes::readFile(path);
  std::remove(path.c_str());
  return bytes;
}

// Everything the tool judges a member by, and how the load ended.
struct Seen {
  ArchiveFile::Outcome outcome;
  std::string problem;
  std::vector<std::string> members;  // name, size field, held count, CRC-32, completeness, memory
};

Seen load(const Bytes& bytes) {
  static const std::string path = tempPath("load.arc");
  EXPECT_TRUE(writeFile(path, bytes));
  ArchiveFile archive;
  Seen seen{archive.load(path, false), archive.problem(), {}};
  for (const FileChunk* member : archive.members()) {
    seen.members.push_back(std::string(member->name() != nullptr ? member->name() : "(none)") + " " +
                           std::to_string(member->contentSize()) + " " + std::to_string(member->heldSize()) + " " +
                           std::to_string(member->contentCrc()) + (member->contentsComplete() ? " whole" : " cut") +
                           (member->outOfMemory() ? " short of memory" : ""));
  }
  std::remove(path.c_str());
  return seen;
}

class CheckedMemberTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ChunkTypeRegistry::registerFactory(Tags::File, &CheckedMember::create); }

  // Batches of 64 KiB: the archive's few hundred kilobytes make several, the largest member a batch of its own; the
  // smallest members (a few packed bytes) are copied too.
  void SetUp() override { CheckedMember::setSizes(kTestBatch, 1); }
  void TearDown() override {
    JobRunner::setDefault(nullptr);
    CheckedMember::setSizes(0, 0);
  }
  static constexpr int64_t kTestBatch = 64 << 10;

  // The load in place (one worker) against the load on four threads.
  void expectSameOnThreads(const Bytes& bytes, const std::string& context) {
    JobRunner::setDefault(nullptr);
    Seen inPlace = load(bytes);
    JobRunner::setDefault(&threads);
    Seen onThreads = load(bytes);
    JobRunner::setDefault(nullptr);
    EXPECT_EQ(static_cast<int>(onThreads.outcome), static_cast<int>(inPlace.outcome)) << context;
    EXPECT_EQ(onThreads.problem, inPlace.problem) << context;
    EXPECT_EQ(onThreads.members, inPlace.members) << context;
  }

  ThreadJobRunner threads{4};
};

TEST_F(CheckedMemberTest, AWholeArchiveReadsAsInPlace) {
  Bytes archive = lzArchive();
  // Enough packed bytes for batches that run while the load reads on.
  ASSERT_GT(archive.size(), static_cast<size_t>(4 * kTestBatch));
  JobRunner::setDefault(&threads);
  Seen seen = load(archive);
  EXPECT_EQ(static_cast<int>(seen.outcome), static_cast<int>(ArchiveFile::Outcome::Clean)) << seen.problem;
  ASSERT_EQ(seen.members.size(), 9u);
  for (const std::string& member : seen.members) EXPECT_NE(member.find(" whole"), std::string::npos) << member;
  expectSameOnThreads(archive, "whole");
}

TEST_F(CheckedMemberTest, ArchivesCutShortReadAsInPlace) {
  Bytes archive = lzArchive();
  std::vector<size_t> cuts;
  for (size_t length = 20; length < 200; ++length) cuts.push_back(length);
  for (size_t length = 200; length < archive.size(); length += 65521) cuts.push_back(length);
  cuts.push_back(archive.size() - 1);
  for (size_t length : cuts) {
    expectSameOnThreads(Bytes(archive.begin(), archive.begin() + static_cast<std::ptrdiff_t>(length)),
                        "cut at " + std::to_string(length));
  }
}

TEST_F(CheckedMemberTest, ChangedPackedBytesReadAsInPlace) {
  Bytes archive = lzArchive();
  // Bit changes in the packed bodies (and the record heads between them): garbled tokens, wrong distances, early
  // end tokens, and length words that claim more or less than is there.
  for (size_t at = 37; at < archive.size(); at += 45007) {
    for (uint8_t change : {0x01, 0x80, 0xFF}) {
      Bytes changed = archive;
      changed[at] = static_cast<uint8_t>(changed[at] ^ change);
      expectSameOnThreads(changed, "byte " + std::to_string(at) + " ^ " + std::to_string(change));
    }
  }
}

TEST_F(CheckedMemberTest, MembersDestroyedBeforeTheirCopiesAreDecodedLetThemGo) {
  // A document loaded without ArchiveFile: nothing decodes the last copies, and some are in a running batch when
  // the document, and with it every member, goes.
  Bytes archive = lzArchive();
  JobRunner::setDefault(&threads);
  MemoryPipe pipe;
  pipe.append(archive.data(), static_cast<int32_t>(archive.size()));
  pipe.setComplete(true);
  {
    PackedFile packed(&pipe, 8);
    ChunkDocument document;
    EXPECT_EQ(document.load(&packed, Versions::V0300, Tags::InstallMagic), 1);
  }
  // Nothing is left to decode, and a load after it is whole.
  CheckedMember::decodePending();
  Seen seen = load(archive);
  EXPECT_EQ(static_cast<int>(seen.outcome), static_cast<int>(ArchiveFile::Outcome::Clean)) << seen.problem;
  EXPECT_EQ(seen.members.size(), 9u);
}

}  // namespace
