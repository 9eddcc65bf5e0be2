// ChecksumChunk ("CSUM"): the archive's list of its file members, each with its name, size and CRC-32, so a reader
// can tell a whole member from a damaged one. Written as the archive's last record, after every other record, so
// readers that do not know the tag skip it and hand every other record the same table index as without it. Owns
// its entries. Portable: used by the archive tool and by the installer.
//
// Body (integers 32-bit little-endian): the entry count N; N entries of a name length n, n name bytes, the
// member's size and its CRC-32; then the CRC-32 of every body byte before it.
#pragma once

#include <cstdint>

#include "chunks/chunk.h"
#include "streams/four_cc.h"

class FileChunk;

class ChecksumChunk : public Chunk {
 public:
  static constexpr FourCC kTag = makeFourCC("CSUM");
  // Longest name an entry carries; a longer length field can only come from damage.
  static constexpr int32_t kMaxName = 65535;

  struct Entry {
    char* name;  // null when the member has no name
    int32_t size;
    uint32_t crc;
  };

  // What a reader makes of one member.
  enum class Verdict {
    Whole,           // complete, and its size and CRC-32 match its entry
    Unchecked,       // complete, and the archive has no checksum record
    CutShort,        // its record ended before its size field's count of bytes (or the size field is negative)
    SizeDiffers,     // complete, but its size is not the one its entry gives
    ContentsDiffer,  // complete and of the right size, but its CRC-32 is not its entry's
    Unconfirmed,     // complete, but the checksum record is damaged and no entry of it confirms the member
    Unlisted,        // the checksum record is intact but does not list the member
    ListedAsAnother,  // the name it is found by is listed last for another member (the setup would take it wrongly)
    SealBroken,      // the archive is not the one the program was built with, and no intact record checks it
  };

  ChecksumChunk();
  ~ChecksumChunk() override;

  bool readBody(ChunkStream* stream) override;
  int32_t bodySize() override;
  bool writeBody(ChunkStream* stream) override;

  // Writing side: one entry for the member as it is now (name, size, CRC-32 of its contents). Entries follow the
  // order of the members in the archive. False without memory, or for a name longer than kMaxName (not listed).
  bool addMember(const FileChunk& member);
  // The same for a member known by its name (may be null), size and CRC-32, such as one whose bytes were streamed.
  bool addEntry(const char* name, int32_t size, uint32_t crc);

  int32_t entryCount() const { return count; }
  const Entry& entry(int32_t i) const { return entries[i]; }
  // Whether the record read back whole: every entry it announced, and its own CRC-32 matching. True for a record
  // built by addMember.
  bool intact() const { return whole; }

  // The verdict for `member` given the archive's checksum record (null: none) and the member's entry in it (the
  // pairing itself is MemberPairing's).
  static Verdict judge(const FileChunk& member, const ChecksumChunk* record, const Entry* entry);
  // Damaged verdicts are the ones whose bytes must not be installed or extracted as the member.
  static bool isDamaged(Verdict verdict) { return verdict != Verdict::Whole && verdict != Verdict::Unchecked; }
  // The two names compared as the entries pair them: byte for byte, an absent name equal only to an absent one.
  static bool sameName(const char* a, const char* b);

 private:
  bool append(char* name, int32_t size, uint32_t crc);
  void clear();

  Entry* entries = nullptr;
  int32_t count = 0;
  int32_t capacity = 0;
  bool whole = true;
};
