// Sweeps of damaged archives through the tool's loader: valid archives of every framing (current records stored,
// LZ- and run-length-packed, with and without the multi-stream; hand-built "0100" and "0200" sections), cut at every
// length and with every single-byte change in the header and the first records. Each must load without a crash or a
// leak (the sanitizer build runs this) and be reported as documented: not an archive, damaged at a named offset, or
// clean with the members it holds.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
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
#include "streams/four_cc.h"
#include "streams/packed_file.h"
#include "tests/support/test_bytes.h"
#include "tests/support/test_records.h"
#include "tools/archive_file.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TORVIX_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define TORVIX_ASAN 1
#endif

#ifdef TORVIX_ASAN
// A changed size word makes a member claim up to 2 GB. Natively that block is untouched zero pages, but under
// AddressSanitizer each one costs its whole size in shadow memory and minutes over the sweep: allocations above
// 64 MB fail here instead, which the loader handles as it handles any failed allocation (the member has no block).
extern "C" const char* __asan_default_options() { return "max_allocation_size_mb=64:allocator_may_return_null=1"; }
#endif

namespace {

using test_bytes::Bytes;
using test_bytes::put32;
using test_bytes::putBytes;
using test_bytes::readFile;

struct Member {
  const char* name;
  Bytes contents;
};

// Compressible by both codecs (the writer stores a body that does not get smaller, and then the sweep would not
// reach the decoders).
const std::vector<Member>& members() {
  static const std::vector<Member> list = [] {
    std::string text;
    for (int i = 0; i < 6; ++i) text += "hello viewer ";
    Bytes runs(48, 0);
    for (int i = 0; i < 8; ++i) runs.push_back(static_cast<uint8_t>(i));
    runs.insert(runs.end(), 40, 0xEE);
    return std::vector<Member>{{"viewer.txt", Bytes(text.begin(), text.end())}, {"data.bin", runs}};
  }();
  return list;
}

// One set of files per process: other builds may run the same sweep at the same time. The sweep rewrites its file
// some 150,000 times: in memory (/dev/shm) where there is one, since a disk file system flushes each rewrite.
std::string tempPath(const char* name) {
  static const std::string folder = [] {
#ifndef _WIN32
    if (access("/dev/shm", W_OK) == 0) return std::string("/dev/shm/");
#endif
    return ::testing::TempDir();
  }();
  return folder + "archive_sweep_test_" + std::to_string(getpid()) + "_" + name;
}

bool writeFile(const std::string& path, const uint8_t* bytes, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  bool ok = size == 0 || std::fwrite(bytes, 1, size, f) == size;
  return std::fclose(f) == 0 && ok;
}

// A current-version archive from the library's writer: the members at the top, a nested member attached below the
// first one (not a top-level member, so the tool does not list it).
Bytes currentArchive(uint8_t packing, bool multiStream) {
  ChunkDocument document;
  for (const Member& m : members()) {
    FileChunk* member = new FileChunk;
    member->setName(m.name);
    member->setContents(m.contents.data(), static_cast<int32_t>(m.contents.size()));
    member->setPacking(packing);
    document.appendChildren(member);
  }
  FileChunk* nested = new FileChunk;
  nested->setName("nested.bin");
  const uint8_t three[] = {1, 2, 3};
  nested->setContents(three, 3);
  document.firstChild()->appendAttachments(nested);
  ChunkDocument::SaveOptions options;
  options.multiStream = multiStream;
  options.maxActive = 1;
  std::string path = tempPath("writer.arc");
  EXPECT_TRUE(document.saveToFile(path.c_str(), options, PackedFile::kDefaultSeed));
  Bytes bytes = readFile(path);
  std::remove(path.c_str());
  return bytes;
}

// The body of a legacy "BIN " record: size, the name in the version's string form, the contents.
Bytes legacyBody(FourCC version, const Member& m) {
  Bytes body;
  put32(body, static_cast<uint32_t>(m.contents.size()));
  size_t length = std::strlen(m.name);
  if (version == Versions::V0100) {
    body.insert(body.end(), m.name, m.name + length + 1);
  } else {
    put32(body, static_cast<uint32_t>(length));
    body.insert(body.end(), m.name, m.name + length);
  }
  putBytes(body, m.contents);
  return body;
}

// A member's legacy record: its "0100" record; in "0200" also its attachments and children sections, each holding
// the records given (or none) and closed by "END ".
Bytes legacyMemberRecord(FourCC version, const Member& m, const Bytes& attachments = {}, const Bytes& children = {}) {
  Bytes body = legacyBody(version, m);
  if (version != Versions::V0200) return test_records::legacyRecord(Tags::File, body);
  return test_records::legacyRecord(Tags::File, body, test_records::section({attachments}),
                                    test_records::section({children}));
}

// A "0100" or "0200" archive, its records built by hand and packed by the packed-file writer's legacy body.
Bytes legacyArchive(FourCC version) {
  // The nested member is attached below the first one, which only "0200" can carry.
  const Member nested{"nested.bin", {1, 2, 3}};
  Bytes records = test_records::section({legacyMemberRecord(version, members()[0], legacyMemberRecord(version, nested)),
                                         legacyMemberRecord(version, members()[1])});

  std::string path = tempPath("legacy.arc");
  {
    PackedFile file(path.c_str(), 8, version);
    uint8_t header[8] = {'I', 'N', 'S', 'T', 0, 0, 0, 0};
    for (int i = 0; i < 4; ++i) header[4 + i] = static_cast<uint8_t>(version >> (8 * i));
    EXPECT_EQ(file.write(header, 1, 8), 8);
    EXPECT_EQ(file.write(records.data(), 1, static_cast<int32_t>(records.size())), static_cast<int32_t>(records.size()));
    EXPECT_TRUE(file.finish());
  }
  Bytes bytes = readFile(path);
  std::remove(path.c_str());
  return bytes;
}

struct Framing {
  const char* label;
  FourCC version;
  uint8_t packing;
  bool multiStream;
};

const Framing kFramings[] = {
    {"Stored", Versions::V0300, 0, false},         {"Lz", Versions::V0300, 1, false},
    {"Rle", Versions::V0300, 2, false},            {"StoredMultiStream", Versions::V0300, 0, true},
    {"LzMultiStream", Versions::V0300, 1, true},   {"RleMultiStream", Versions::V0300, 2, true},
    {"Legacy0100", Versions::V0100, 0, false},     {"Legacy0200", Versions::V0200, 0, false},
};

// The header (8 bytes), the three words and the first records: every byte here is changed to every other value
// (fewer values under Wine, where each load costs much more).
constexpr size_t kChangedBytes = 80;
#ifdef _WIN32
// Every single-bit change and a few wider ones.
const uint8_t kChanges[] = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80,
                            0xFF, 0x7F, 0xFE, 0x0F, 0xF0, 0x55, 0xAA, 0x03};
#endif

struct Loaded {
  ArchiveFile::Outcome outcome;
  std::string problem;
  size_t memberCount;
  bool intact;  // the members are exactly the originals
  size_t completeCount;  // members equal to an original one, name and contents
  long long offset;  // the offset a damaged archive names, or -1
};

// Loads `bytes` through the tool's loader and reads back everything it reports, every byte of every member
// included, so that the sanitizers see any read outside what the loader built.
Loaded load(const Bytes& bytes) {
  static const std::string path = tempPath("sweep.arc");
  EXPECT_TRUE(writeFile(path, bytes.data(), bytes.size()));
  ArchiveFile archive;
  Loaded result{archive.load(path, false), archive.problem(), archive.members().size(), false, 0, -1};
  unsigned sum = 0;
  for (const FileChunk* member : archive.members()) {
    if (member->name() != nullptr) sum += static_cast<unsigned>(std::strlen(member->name()));
    int32_t size = 0;
    const uint8_t* contents = member->contents(&size);
    // The first bytes and the last: a member sized by a damaged size word is mostly untouched zero pages, and
    // reading all of it would cost its claimed size.
    for (int32_t i = 0; contents != nullptr && i < size && i < 4096; ++i) sum += contents[i];
    if (contents != nullptr && size > 0) sum += contents[size - 1];
  }
  volatile unsigned keep = sum;
  (void)keep;
  for (const FileChunk* member : archive.members()) {
    int32_t size = 0;
    const uint8_t* contents = member->contents(&size);
    for (const Member& original : members()) {
      if (member->name() != nullptr && std::strcmp(member->name(), original.name) == 0 && contents != nullptr &&
          static_cast<size_t>(size) == original.contents.size() &&
          std::memcmp(contents, original.contents.data(), original.contents.size()) == 0) {
        ++result.completeCount;
      }
    }
  }
  result.intact = archive.members().size() == members().size();
  for (size_t i = 0; result.intact && i < members().size(); ++i) {
    const FileChunk* member = archive.members()[i];
    int32_t size = 0;
    const uint8_t* contents = member->contents(&size);
    const Bytes& original = members()[i].contents;
    result.intact = member->name() != nullptr && std::strcmp(member->name(), members()[i].name) == 0 &&
                    contents != nullptr && static_cast<size_t>(size) == original.size() &&
                    std::memcmp(contents, original.data(), original.size()) == 0;
  }
  const char* marker = "cut short or damaged at offset ";
  size_t at = result.problem.find(marker);
  if (at != std::string::npos) result.offset = std::atoll(result.problem.c_str() + at + std::strlen(marker));
  return result;
}

const char* outcomeName(ArchiveFile::Outcome outcome) {
  switch (outcome) {
    case ArchiveFile::Outcome::Clean:
      return "Clean";
    case ArchiveFile::Outcome::Damaged:
      return "Damaged";
    case ArchiveFile::Outcome::NotArchive:
      return "NotArchive";
  }
  return "?";
}

// What every outcome must come with: a damaged archive names an offset inside what the file decodes to, a clean
// one has no problem, an unreadable one lists no member.
void expectDocumented(const Loaded& loaded, const std::string& context) {
  switch (loaded.outcome) {
    case ArchiveFile::Outcome::Clean:
      EXPECT_EQ(loaded.problem, "") << context;
      break;
    case ArchiveFile::Outcome::Damaged:
      EXPECT_GE(loaded.offset, 0) << context << ": " << loaded.problem;
      break;
    case ArchiveFile::Outcome::NotArchive:
      EXPECT_NE(loaded.problem, "") << context;
      EXPECT_EQ(loaded.memberCount, 0u) << context;
      break;
  }
}

class ArchiveSweepTest : public ::testing::TestWithParam<Framing> {
 protected:
  void SetUp() override {
    const Framing& f = GetParam();
    archive = Versions::isCurrent(f.version) ? currentArchive(f.packing, f.multiStream) : legacyArchive(f.version);
    ASSERT_GT(archive.size(), 20u);
  }

  void TearDown() override { std::remove(tempPath("sweep.arc").c_str()); }

  Bytes archive;
};

TEST_P(ArchiveSweepTest, TheWholeArchiveIsCleanWithItsMembers) {
  Loaded loaded = load(archive);
  EXPECT_EQ(loaded.outcome, ArchiveFile::Outcome::Clean) << loaded.problem;
  EXPECT_TRUE(loaded.intact);
}

TEST_P(ArchiveSweepTest, EveryTruncationIsReportedAsDocumented) {
  bool current = Versions::isCurrent(GetParam().version);
  size_t previousMembers = 0;
  for (size_t length = 0; length < archive.size(); ++length) {
    Bytes cut(archive.begin(), archive.begin() + static_cast<std::ptrdiff_t>(length));
    Loaded loaded = load(cut);
    std::string context = "cut at " + std::to_string(length) + " of " + std::to_string(archive.size());
    expectDocumented(loaded, context);
    if (length == 0) {
      EXPECT_EQ(loaded.outcome, ArchiveFile::Outcome::NotArchive) << context;
      EXPECT_NE(loaded.problem.find("is empty"), std::string::npos) << loaded.problem;
    } else if (length < 8) {
      EXPECT_EQ(loaded.outcome, ArchiveFile::Outcome::NotArchive) << context;
      EXPECT_NE(loaded.problem.find("shorter than its header"), std::string::npos) << loaded.problem;
    } else {
      ASSERT_EQ(loaded.outcome, ArchiveFile::Outcome::Damaged) << context << ": " << outcomeName(loaded.outcome);
      // A current body is the decoded stream itself, so the damage lies inside the bytes that are there.
      if (current) {
        EXPECT_LE(loaded.offset, static_cast<long long>(length)) << context << ": " << loaded.problem;
      }
      // Members read whole before the cut stay; a longer file never loses one. (A record cut inside its parent
      // index reads that index as 0 and comes out as a nameless top-level member, so the plain count can drop.)
      EXPECT_GE(loaded.completeCount, previousMembers) << context;
      previousMembers = loaded.completeCount;
    }
  }
}

TEST_P(ArchiveSweepTest, EverySingleByteChangeInTheHeadersAndFirstRecordsIsReportedAsDocumented) {
  size_t limit = archive.size() < kChangedBytes ? archive.size() : kChangedBytes;
  int clean = 0;
  int damaged = 0;
  for (size_t at = 0; at < limit; ++at) {
#ifdef _WIN32
    for (uint8_t change : kChanges) {
      uint8_t value = static_cast<uint8_t>(archive[at] ^ change);
#else
    for (int v = 0; v < 256; ++v) {
      uint8_t value = static_cast<uint8_t>(v);
      if (value == archive[at]) continue;
#endif
      Bytes changed = archive;
      changed[at] = value;
      Loaded loaded = load(changed);
      std::string context = "byte " + std::to_string(at) + " set to " + std::to_string(value);
      expectDocumented(loaded, context);
      if (at < 4) {
        EXPECT_EQ(loaded.outcome, ArchiveFile::Outcome::NotArchive) << context;
        EXPECT_NE(loaded.problem.find("not an archive (magic"), std::string::npos) << loaded.problem;
      } else if (at < 8 && std::memcmp(changed.data() + 4, "03", 2) > 0) {
        EXPECT_EQ(loaded.outcome, ArchiveFile::Outcome::NotArchive) << context;
        EXPECT_NE(loaded.problem.find("newer than this tool reads"), std::string::npos) << loaded.problem;
      } else {
        // Past the magic and a readable version nothing makes the file "not an archive".
        EXPECT_NE(loaded.outcome, ArchiveFile::Outcome::NotArchive) << context << ": " << loaded.problem;
      }
      clean += loaded.outcome == ArchiveFile::Outcome::Clean;
      damaged += loaded.outcome == ArchiveFile::Outcome::Damaged;
    }
  }
  // The sweep reached the record readers: many changes are caught, and some (inside contents) read cleanly.
  EXPECT_GT(damaged, 0);
  EXPECT_GT(clean, 0);
}

INSTANTIATE_TEST_SUITE_P(Framings, ArchiveSweepTest, ::testing::ValuesIn(kFramings),
                         [](const ::testing::TestParamInfo<Framing>& info) { return std::string(info.param.label); });

}  // namespace
