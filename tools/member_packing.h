// MemberPacking: listens to an archive's load and keeps, for each file member, the packing that really applies to
// its bytes in the archive and the size of its packed body. A member carried by a multi-stream record ("MSTR") is
// packed by that record's body only (the reader takes carried bodies as they stand). Holds plain
// references to the members, valid while their document lives; owns nothing else. Used by the loading thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "chunks/chunk.h"

class MemberPacking : public Chunk {
 public:
  struct Entry {
    const Chunk* member = nullptr;
    int32_t index = 0;
    uint8_t ownPacking = 0;      // the member's own record
    bool carried = false;        // delivered by a multi-stream record
    uint8_t carrierPacking = 0;  // that record's packing
    int64_t packedBytes = 0;     // the member's own packed body (0 when carried: it is inside the multi-stream's)
  };

  // Listens to every event of every kind of chunk (code 0, filter "CONT"): Attached of file members, Loaded of
  // multi-stream records.
  int32_t onEvent(int32_t code, int32_t a, int32_t b, Chunk* sender) override;

  // The entry of `member`, null for a chunk that was not loaded from a current-framing record.
  const Entry* find(const Chunk* member) const;
  // "store", "lz", "rle"; for a carried member the multi-stream's packing and "(MSTR)", as "lz (MSTR)"; in an
  // archive below "0300" "lz (whole body)".
  std::string label(const Entry& entry) const;
  // What the members take in the archive: their own packed bodies, and the bodies of the multi-stream records
  // that carried them.
  int64_t packedTotal() const { return total; }

  // Set after the load of an archive below "0300": there the whole body is LZ-packed, not each record.
  void setWholeBodyPacked(bool value) { wholeBody = value; }
  bool wholeBodyPacked() const { return wholeBody; }

 private:
  std::vector<Entry> entries;
  size_t firstUncarried = 0;
  int64_t total = 0;
  bool wholeBody = false;
};
