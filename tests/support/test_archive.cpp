/*
 * Turns lists of members into the bytes of an archive by filling a ChunkDocument, saving it to a
 * temporary path, reading that file back and removing it. The overload taking a callback does this
 * round trip, and the other two builders only differ in the chunks they append. Damage comes from
 * two sources: chunk classes that write a body at odds with itself, and a checksum record
 * assembled by hand as raw bytes, so that its entries can disagree with the members.
 */
#include "tests/support/test_archive.h"

#ifdef _WIN32
#include <windows.h>
#endif

#include <utility>

#include "chunks/chunk_document.h"
#include "shell/checksum_chunk.h"
#include "shell/crc32.h"
#include "shell/file_chunk.h"
#include "streams/chunk_stream.h"
#include "tests/support/test_files.h"

namespace shell_test {

namespace {

// A fresh path for the document to be saved into; empty when none can be had.
std::string temporaryFile() {
#ifdef _WIN32
  char folder[MAX_PATH] = {};
  char path[MAX_PATH] = {};
  GetTempPathA(sizeof folder, folder);
  // With 0 as its third argument GetTempFileNameA also creates the file, which reserves the name
  // until buildArchive removes it.
  return GetTempFileNameA(folder, "tvx", 0, path) != 0 ? std::string(path) : std::string();
#else
  // The host's drive folders belong to this process, and every name tempFolder gives in it is new.
  return wintest::tempFolder("archive");
#endif
}

}  // namespace

FileChunk* newMember(const Member& member) {
  auto* chunk = new FileChunk();
  if (member.name != nullptr) chunk->setName(member.name);
  chunk->setContents(reinterpret_cast<const uint8_t*>(member.contents.data()),
                     static_cast<int32_t>(member.contents.size()));
  return chunk;
}

std::string buildArchive(const std::function<void(ChunkDocument&)>& fill) {
  ChunkDocument document;
  fill(document);
  const std::string path = temporaryFile();
  if (path.empty()) return std::string();
  std::string bytes;
  if (document.saveToFile(wintest::onDisk(path).c_str(), ChunkDocument::SaveOptions(), 0x5eed1234u)) {
    wintest::readFile(path, &bytes);
  }
  // Runs after a failed save too, so nothing stays behind; bytes is then still empty, which is how
  // the caller learns of the failure.
  wintest::removeTree(path);
  return bytes;
}

namespace {

// A member whose size field claims more than its record holds.
class OverclaimingMember : public FileChunk {
 public:
  bool writeBody(ChunkStream* stream) override {
    int32_t held = 0;
    const uint8_t* bytes = contents(&held);
    // Only the number written is raised, not the bytes that follow: for 10 bytes of contents the
    // field says 17. bodySize is not overridden, so it takes no account of the extra 7.
    stream->writeInt32(held + 7);
    stream->writeString(name());
    if (held > 0) stream->writeBytes(bytes, held);
    return true;
  }
};

// A checksum record of the given body bytes, whatever they say.
class RawChecksumRecord : public Chunk {
 public:
  explicit RawChecksumRecord(std::string body) : body(std::move(body)) { setType(ChecksumChunk::kTag); }
  int32_t bodySize() override { return static_cast<int32_t>(body.size()); }
  bool writeBody(ChunkStream* stream) override {
    return stream->writeBytes(body.data(), static_cast<int32_t>(body.size())) == static_cast<int32_t>(body.size());
  }

 private:
  std::string body;
};

void putWord(std::string& out, uint32_t value) {
  // Lowest byte first whatever the host's byte order: 0x00010000 becomes 00 00 01 00.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
}

}  // namespace

// Every member named like the target is damaged, not just the first. A null or unmatched target
// leaves all members and entries as they are, though the two kinds without a record still omit it.
std::string buildDamagedArchive(const std::vector<Member>& members, const char* target, Damage damage) {
  return buildArchive([&](ChunkDocument& document) {
    std::string listed;
    std::string changed;  // the same with the target's entry under another name (RecordDamaged)
    uint32_t entries = 0;
    for (const Member& member : members) {
      const bool isTarget = member.name != nullptr && target != nullptr && std::string(member.name) == target;
      const bool cut = isTarget && (damage == Damage::CutShort || damage == Damage::CutShortNoRecord);
      FileChunk* chunk = cut ? new OverclaimingMember() : new FileChunk();
      if (member.name != nullptr) {
        std::string stored = member.name;
        if (isTarget && damage == Damage::NameCase && !stored.empty()) stored[0] ^= 0x20;
        chunk->setName(stored.c_str());
      }
      chunk->setContents(reinterpret_cast<const uint8_t*>(member.contents.data()),
                         static_cast<int32_t>(member.contents.size()));
      if (isTarget && damage == Damage::Missing) {
        // The document never receives this chunk, so it is freed here; control then goes on to
        // list the member.
        delete chunk;
      } else {
        document.appendChildren(chunk);
      }
      // Skips the count below as well, so the record's entry count still matches its entries.
      if (isTarget && damage == Damage::Unlisted) continue;
      const std::string name = member.name != nullptr ? member.name : "";
      uint32_t size = static_cast<uint32_t>(member.contents.size());
      uint32_t crc = Crc32::of(member.contents.data(), member.contents.size());
      if (isTarget && damage == Damage::SizeDiffers) size += 1;
      if (isTarget && damage == Damage::ContentsDiffer) crc ^= 0x00010000u;
      for (std::string* record : {&listed, &changed}) {
        std::string entryName = name;
        if (record == &changed && isTarget && !entryName.empty()) entryName[0] ^= 0x20;
        // An entry is name length, name, size and CRC-32, so "a.txt" takes 4 + 5 + 4 + 4 = 17
        // bytes.
        putWord(*record, static_cast<uint32_t>(entryName.size()));
        *record += entryName;
        putWord(*record, size);
        putWord(*record, crc);
      }
      ++entries;
    }
    if (damage == Damage::NoRecord || damage == Damage::CutShortNoRecord) return;
    std::string count;
    putWord(count, entries);
    listed = count + listed;
    changed = count + changed;
    // Taken over the count and the true entries, even when the changed ones are then written; that
    // mismatch is the damage. It needs a target with a non-empty name, as otherwise both lists are
    // equal and the record stays intact.
    const uint32_t own = Crc32::of(listed.data(), listed.size());
    std::string body = damage == Damage::RecordDamaged ? changed : listed;
    putWord(body, own);
    // Last: the record follows every member.
    document.appendChildren(new RawChecksumRecord(body));
  });
}

std::string buildArchive(const std::vector<Member>& members) {
  return buildArchive([&members](ChunkDocument& document) {
    for (const Member& member : members) document.appendChildren(newMember(member));
  });
}

}  // namespace shell_test
