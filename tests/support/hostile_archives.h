// Generators of hostile archives for the tests, the benchmarks and the fuzz seeds: nesting of any depth in "0200"
// sections and in "0300" parent chains, many members (plain or carried by "MSTR"), a "MSTR" body that spreads
// one-byte blocks over as many sub-streams, and size fields that claim far more than the data holds. Each builds the
// decoded stream behind the 8-byte header in time and memory linear in its output; `archiveOf` adds the header and
// the outer layer through the packed-file writer. Header-only; no state, any thread.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "streams/four_cc.h"
#include "streams/lz_format.h"
#include "streams/packed_file.h"

namespace hostile_archives {

using Bytes = std::vector<uint8_t>;

inline void put32(Bytes& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// A "BIN " body: size word, the name in the "0200"/"0300" string form (length word, characters), the contents.
inline void putFileBody(Bytes& out, int32_t claimedSize, const std::string& name, const Bytes& contents) {
  put32(out, static_cast<uint32_t>(claimedSize));
  put32(out, static_cast<uint32_t>(name.size()));
  out.insert(out.end(), name.begin(), name.end());
  out.insert(out.end(), contents.begin(), contents.end());
}

inline uint32_t fileBodySize(const std::string& name, size_t contents) {
  return static_cast<uint32_t>(8 + name.size() + contents);
}

// A current-framing "BIN " record with the given parent index, stored body.
inline void putFileRecord(Bytes& out, int32_t parentIndex, int32_t claimedSize, const std::string& name,
                          const Bytes& contents) {
  put32(out, Tags::File);
  put32(out, 5 + fileBodySize(name, contents.size()));
  put32(out, static_cast<uint32_t>(parentIndex));
  out.push_back(0);
  putFileBody(out, claimedSize, name, contents);
}

// "0200": `depth` "BIN " records, each the only child of the one before it (empty attachments sections), inside
// the document's section. Record k's children section holds record k + 1 and "END ".
inline Bytes nestedSections(int32_t depth) {
  Bytes out;
  constexpr uint32_t kBody = 8;                   // size 0, empty name
  constexpr uint32_t kRecordHead = 4 + 4 + kBody + 4 + 4 + 4;  // tag, L1, body, L2, its "END ", L3
  out.reserve(static_cast<size_t>(depth) * (kRecordHead + 4) + 4);
  for (int32_t k = 0; k < depth; ++k) {
    // What follows L3: the records below this one, then this section's "END ".
    uint32_t below = static_cast<uint32_t>(depth - 1 - k);
    put32(out, Tags::File);
    put32(out, kBody);
    putFileBody(out, 0, "", {});
    put32(out, 4);
    put32(out, Tags::End);
    put32(out, below * (kRecordHead + 4) + 4);
  }
  for (int32_t k = 0; k <= depth; ++k) put32(out, Tags::End);
  return out;
}

// "0300": `depth` "BIN " records, record k (table index k) the child of record k - 1, then "END ".
inline Bytes parentChain(int32_t depth) {
  Bytes out;
  out.reserve(static_cast<size_t>(depth) * 21 + 4);
  for (int32_t k = 1; k <= depth; ++k) putFileRecord(out, k - 1, 0, "", {});
  put32(out, Tags::End);
  return out;
}

inline std::string memberName(int32_t i) { return "m" + std::to_string(i); }

// "0300": `count` top-level members "m0", "m1", ... of one byte each, then "END ".
inline Bytes flatMembers(int32_t count) {
  Bytes out;
  out.reserve(static_cast<size_t>(count) * 32 + 4);
  for (int32_t i = 0; i < count; ++i) putFileRecord(out, 0, 1, memberName(i), {static_cast<uint8_t>(i)});
  put32(out, Tags::End);
  return out;
}

// Appends a "MSTR" record (parent 0) whose body is `body`.
inline void putMultiStreamRecord(Bytes& out, const Bytes& body) {
  put32(out, Tags::MultiStream);
  put32(out, static_cast<uint32_t>(5 + body.size()));
  put32(out, 0);
  out.push_back(0);
  out.insert(out.end(), body.begin(), body.end());
}

// "0300": one "MSTR" carrying the members of flatMembers(count), each record in one block of its own sub-stream,
// then every end marker, then "END ".
inline Bytes multiStreamMembers(int32_t count) {
  Bytes body;
  body.reserve(static_cast<size_t>(count) * 48 + 4);
  put32(body, static_cast<uint32_t>(count));
  Bytes record;
  for (int32_t i = 0; i < count; ++i) {
    record.clear();
    putFileRecord(record, 0, 1, memberName(i), {static_cast<uint8_t>(i)});
    put32(body, static_cast<uint32_t>(i));
    put32(body, static_cast<uint32_t>(record.size()));
    body.insert(body.end(), record.begin(), record.end());
  }
  for (int32_t i = 0; i < count; ++i) {
    put32(body, static_cast<uint32_t>(i));
    put32(body, 0);
  }
  Bytes out;
  putMultiStreamRecord(out, body);
  put32(out, Tags::End);
  return out;
}

// "0300": one "MSTR" whose body declares `count` sub-streams and sends one byte to each of them, then "END ".
inline Bytes multiStreamOneByteBlocks(int32_t count) {
  Bytes body;
  body.reserve(static_cast<size_t>(count) * 9 + 4);
  put32(body, static_cast<uint32_t>(count));
  for (int32_t j = 0; j < count; ++j) {
    put32(body, static_cast<uint32_t>(j));
    put32(body, 1);
    body.push_back(static_cast<uint8_t>('B'));
  }
  Bytes out;
  putMultiStreamRecord(out, body);
  put32(out, Tags::End);
  return out;
}

// "0300": `count` members each claiming `claimedSize` bytes while carrying one; no "END " (the data ends inside the
// last member's claim).
inline Bytes sizeClaims(int32_t count, int32_t claimedSize) {
  Bytes out;
  for (int32_t i = 0; i < count; ++i) putFileRecord(out, 0, claimedSize, memberName(i), {0x5A});
  return out;
}

// A whole archive file's bytes: the header "INST" + `version`, then `records` as the body under that version
// (scrambled; below "0300" also LZ-packed), written through the packed-file writer into `scratchPath`, which is
// removed again. Empty when the file cannot be written.
inline Bytes archiveOf(FourCC version, const Bytes& records, const std::string& scratchPath) {
  {
    PackedFile file(scratchPath.c_str(), 8, version, PackedFile::kDefaultSeed, LzMode::Fast);
    if (!file.isOpen()) return {};
    uint8_t header[8] = {'I', 'N', 'S', 'T', 0, 0, 0, 0};
    for (int i = 0; i < 4; ++i) header[4 + i] = static_cast<uint8_t>(version >> (8 * i));
    bool ok = file.write(header, 1, 8) == 8;
    for (size_t done = 0; ok && done < records.size();) {
      int32_t piece = records.size() - done < (1u << 20) ? static_cast<int32_t>(records.size() - done) : 1 << 20;
      ok = file.write(records.data() + done, 1, piece) == piece;
      done += static_cast<size_t>(piece);
    }
    if (!file.finish() || !ok) {
      std::remove(scratchPath.c_str());
      return {};
    }
  }
  Bytes bytes;
  FILE* f = std::fopen(scratchPath.c_str(), "rb");
  if (f != nullptr) {
    uint8_t piece[65536];
    size_t got;
    while ((got = std::fread(piece, 1, sizeof piece, f)) > 0) bytes.insert(bytes.end(), piece, piece + got);
    std::fclose(f);
  }
  std::remove(scratchPath.c_str());
  return bytes;
}

}  // namespace hostile_archives
