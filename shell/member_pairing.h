// MemberPairing: the one rule by which the setup program and the archive tool pair an archive's top-level file
// members with the entries of its checksum record, and what that makes of each member and of each name the setup
// asks for. Built once over a loaded archive; it borrows the members and the record (both stay the document's) and
// owns only its tables. Read-only once built, so lookups may come from any thread. Portable.
//
// The rule, with an intact checksum record (the record is then the list of what the archive holds):
// - the k-th member of an exact name is checked against the k-th entry of that exact name;
// - a name is looked up as the setup looks up members: ASCII case ignored, the later one winning, among the members
//   and among the entries alike. The member that wins a name must be the one the entry that wins it describes;
//   otherwise it is damaged (not listed, or listed under another member's name);
// - a member no entry describes is damaged ("not listed in the checksum record");
// - an entry no member answers makes its name damaged ("listed in the checksum record but missing").
// With a damaged record its entries still confirm the members they describe; members without an entry cannot be
// confirmed. Without a record every complete member is unchecked and a missing name is simply missing.
#pragma once

#include <cstdint>

#include "shell/checksum_chunk.h"

class Chunk;
class FileChunk;

class MemberPairing {
 public:
  MemberPairing() = default;
  ~MemberPairing();
  MemberPairing(const MemberPairing&) = delete;
  MemberPairing& operator=(const MemberPairing&) = delete;

  // Pairs the "BIN " children of `topLevel` (the document: its children are the archive's top level) with `record`
  // (null: the archive has none). False without memory for the tables: every name then counts as damaged.
  bool pair(const Chunk* topLevel, const ChecksumChunk* record);
  // From now on every member and every name counts as damaged (SealBroken), whatever the checksum record says:
  // for an archive known to have been written with a checksum record whose bytes are not the ones written.
  void condemnAll();

  // The top-level members in archive order.
  int32_t memberCount() const { return count; }
  const FileChunk* member(int32_t i) const { return members[i]; }
  ChecksumChunk::Verdict verdict(int32_t i) const { return verdicts[i]; }
  // The entry member i was checked against (for SizeDiffers and ContentsDiffer), or for ListedAsAnother the entry
  // that wins the member's name; null otherwise.
  const ChecksumChunk::Entry* entry(int32_t i) const { return memberEntries[i]; }

  // The member the setup finds for `name`: the last one whose name equals it without regard to ASCII case; -1 for
  // none (members without a name are never found).
  int32_t find(const char* name) const;
  // Whether the setup must treat `name` as damaged: the member it finds is damaged, or it finds none but the
  // checksum record lists the name (in any case). False for a whole or unchecked member and a really missing name.
  bool nameDamaged(const char* name) const;

  // Entries no member answers, in the record's order.
  int32_t missingCount() const { return missed; }
  const ChecksumChunk::Entry* missing(int32_t k) const { return missingEntries[k]; }

 private:
  void release();
  const ChecksumChunk* record = nullptr;
  uint8_t* block = nullptr;  // owns every table below
  const FileChunk** members = nullptr;
  ChecksumChunk::Verdict* verdicts = nullptr;
  const ChecksumChunk::Entry** memberEntries = nullptr;
  const ChecksumChunk::Entry** missingEntries = nullptr;
  // Member and entry positions ordered by name ignoring ASCII case, then by exact name, then by position.
  int32_t* memberOrder = nullptr;
  int32_t* entryOrder = nullptr;
  int32_t count = 0;
  int32_t entries = 0;
  int32_t missed = 0;
  bool failed = false;
  bool condemned = false;
};
