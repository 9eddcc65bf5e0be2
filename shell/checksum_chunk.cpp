/*
 * Reads, writes and applies a record of file names, sizes and CRC-32 values. In the stream it is a
 * count, then for each entry the name's length, its bytes, the size and the CRC-32, and last a
 * CRC-32 over all of that. readBody and writeBody carry the same running checksum, so the order of
 * fields must stay equal in both. The entries own their names on the heap until clear frees them,
 * and judge compares a file with the entry its caller found.
 */
#include "shell/checksum_chunk.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "chunks/chunk_type_registry.h"
#include "shell/crc32.h"
#include "shell/file_chunk.h"
#include "streams/chunk_stream.h"

namespace {

Chunk* createChecksumChunk() { return new (std::nothrow) ChecksumChunk; }

[[maybe_unused]] const bool registered =
    ChunkTypeRegistry::registerFactory(ChecksumChunk::kTag, &createChecksumChunk);

void littleEndian(uint8_t (&out)[4], uint32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

// Reads one 32-bit field and carries the running CRC-32 over its four bytes. False when the stream ran dry.
bool readWord(ChunkStream* stream, uint32_t* value, uint32_t* crc) {
  int32_t word = 0;
  if (!stream->readInt32(&word) || stream->error() != 0) return false;
  *value = static_cast<uint32_t>(word);
  uint8_t bytes[4];
  littleEndian(bytes, *value);
  *crc = Crc32::update(*crc, bytes, 4);
  return true;
}

int32_t nameLength(const char* name) { return name != nullptr ? static_cast<int32_t>(std::strlen(name)) : 0; }

}  // namespace

ChecksumChunk::ChecksumChunk() {
  setType(kTag);
  // Names and checksums barely pack; stored, the record is read without a codec.
  setPacking(0);
}

ChecksumChunk::~ChecksumChunk() { clear(); }

void ChecksumChunk::clear() {
  for (int32_t i = 0; i < count; ++i) std::free(entries[i].name);
  std::free(entries);
  entries = nullptr;
  count = 0;
  capacity = 0;
}

// Takes over `name` only when it returns true; on false the caller still has to free it. The room
// grows to 16, 32, 64 entries and so on.
bool ChecksumChunk::append(char* name, int32_t size, uint32_t crc) {
  if (count == capacity) {
    int32_t grown = capacity == 0 ? 16 : capacity * 2;
    auto* bigger = static_cast<Entry*>(std::realloc(entries, sizeof(Entry) * static_cast<size_t>(grown)));
    if (bigger == nullptr) return false;
    entries = bigger;
    capacity = grown;
  }
  entries[count++] = Entry{name, size, crc};
  return true;
}

// Returns true even for a cut or damaged record: the entries read so far are kept, and `whole`
// staying false is what tells of the damage.
bool ChecksumChunk::readBody(ChunkStream* stream) {
  clear();
  whole = false;
  uint32_t crc = 0;
  uint32_t announced = 0;
  if (!readWord(stream, &announced, &crc) || static_cast<int32_t>(announced) < 0) return true;
  // Entries are kept as they arrive: the count field alone never sizes an allocation.
  for (uint32_t i = 0; i < announced; ++i) {
    uint32_t length = 0;
    // The length is limited before it sizes the allocation below, so a damaged field cannot ask
    // for a huge block.
    if (!readWord(stream, &length, &crc) || length > static_cast<uint32_t>(kMaxName)) return true;
    char* name = nullptr;
    if (length > 0) {
      name = static_cast<char*>(std::malloc(length + 1));
      if (name == nullptr) return true;
      if (stream->readBytes(name, static_cast<int32_t>(length)) != static_cast<int32_t>(length) ||
          stream->error() != 0) {
        std::free(name);
        return true;
      }
      crc = Crc32::update(crc, name, length);
      name[length] = '\0';
    }
    uint32_t size = 0;
    uint32_t memberCrc = 0;
    // append comes last, so after any failure here the name still belongs to this function. It is
    // null for an empty name, which free accepts.
    if (!readWord(stream, &size, &crc) || !readWord(stream, &memberCrc, &crc) ||
        !append(name, static_cast<int32_t>(size), memberCrc)) {
      std::free(name);
      return true;
    }
  }
  uint32_t stored = 0;
  // The closing checksum does not cover itself: its bytes go into this throwaway sum, and `crc`
  // keeps the value to compare with.
  uint32_t ignored = 0;
  whole = readWord(stream, &stored, &ignored) && stored == crc;
  return true;
}

int32_t ChecksumChunk::bodySize() {
  // 8 bytes for the count and the closing checksum, 12 for the three words of each entry: a single
  // entry named "a.txt" gives 8 + 12 + 5 = 25.
  int64_t total = 8;
  for (int32_t i = 0; i < count; ++i) total += 12 + nameLength(entries[i].name);
  return total > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int32_t>(total);
}

bool ChecksumChunk::writeBody(ChunkStream* stream) {
  uint32_t crc = 0;
  auto word = [&](uint32_t value) {
    uint8_t bytes[4];
    littleEndian(bytes, value);
    crc = Crc32::update(crc, bytes, 4);
    return stream->writeBytes(bytes, 4) == 4;
  };
  bool ok = word(static_cast<uint32_t>(count));
  for (int32_t i = 0; ok && i < count; ++i) {
    const int32_t length = nameLength(entries[i].name);
    ok = word(static_cast<uint32_t>(length));
    if (ok && length > 0) {
      crc = Crc32::update(crc, entries[i].name, static_cast<size_t>(length));
      ok = stream->writeBytes(entries[i].name, length) == length;
    }
    ok = ok && word(static_cast<uint32_t>(entries[i].size)) && word(entries[i].crc);
  }
  if (ok) {
    uint32_t own = crc;
    ok = word(own);
  }
  return ok && stream->error() == 0;
}

bool ChecksumChunk::addMember(const FileChunk& member) {
  return addEntry(member.name(), member.contentSize(), member.contentCrc());
}

bool ChecksumChunk::addEntry(const char* name, int32_t size, uint32_t crc) {
  const int32_t length = nameLength(name);
  // The same limit as in readBody, which would stop at a longer name and leave the record not
  // whole.
  if (length > kMaxName) return false;
  char* copy = nullptr;
  if (length > 0) {
    copy = static_cast<char*>(std::malloc(static_cast<size_t>(length) + 1));
    if (copy == nullptr) return false;
    std::memcpy(copy, name, static_cast<size_t>(length) + 1);
  }
  if (!append(copy, size, crc)) {
    std::free(copy);
    return false;
  }
  return true;
}

// Null and "" count as the same name, because readBody and addEntry both store an empty name as
// null.
bool ChecksumChunk::sameName(const char* a, const char* b) {
  if (a == nullptr || *a == '\0') return b == nullptr || *b == '\0';
  return b != nullptr && std::strcmp(a, b) == 0;
}

// The order decides the verdict: an incomplete file is CutShort even without a record. A missing
// entry means Unlisted only when the record is intact, since a damaged one may have lost it. An
// entry that was found is compared whether or not the record is intact, size before checksum.
ChecksumChunk::Verdict ChecksumChunk::judge(const FileChunk& member, const ChecksumChunk* record,
                                            const Entry* entry) {
  if (!member.contentsComplete()) return Verdict::CutShort;
  if (record == nullptr) return Verdict::Unchecked;
  if (entry == nullptr) return record->intact() ? Verdict::Unlisted : Verdict::Unconfirmed;
  if (member.contentSize() != entry->size) return Verdict::SizeDiffers;
  if (member.contentCrc() != entry->crc) return Verdict::ContentsDiffer;
  return Verdict::Whole;
}
