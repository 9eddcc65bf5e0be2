// Helpers shared by the fuzz targets: scrambling a decoded stream into an archive exactly as the packed-file writer
// does, so that inputs reach the chunk layer, an archive of one multi-stream record, and loading an archive from
// memory. Used by one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "chunks/chunk_document.h"
#include "streams/four_cc.h"
#include "streams/memory_pipe.h"
#include "streams/packed_file.h"

namespace fuzz {

// An archive whose decoded stream is `header` (8 bytes) followed by `body`: the raw header, the three words and the
// scrambled body.
inline std::vector<uint8_t> scramble(const uint8_t* header, const uint8_t* body, size_t bodySize,
                                     uint32_t seed = PackedFile::kDefaultSeed) {
  std::vector<uint8_t> archive(header, header + 8);
  auto word = [&archive](uint32_t v) {
    for (int i = 0; i < 4; ++i) archive.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  word(seed);
  word(0);
  word(static_cast<uint32_t>(bodySize));
  uint32_t state = seed;
  for (size_t i = 0; i < bodySize; ++i) {
    state = PackedFile::nextScrambleState(state);
    archive.push_back(static_cast<uint8_t>(body[i] ^ (state & 0xFF)));
  }
  return archive;
}

// A "0300" archive of one top-level "MSTR" record whose body is `body` (its packing byte `packing`: 0 stored, 1 for
// an LZ-packed body), followed by the end tag.
inline std::vector<uint8_t> multiStreamArchive(uint8_t packing, const uint8_t* body, size_t size) {
  std::vector<uint8_t> records;
  auto word = [&records](uint32_t v) {
    for (int i = 0; i < 4; ++i) records.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  word(Tags::MultiStream);
  word(static_cast<uint32_t>(size + 5));  // parent index, packing byte, body
  word(0);
  records.push_back(packing);
  records.insert(records.end(), body, body + size);
  word(Tags::End);
  const uint8_t header[8] = {'I', 'N', 'S', 'T', '0', '3', '0', '0'};
  return scramble(header, records.data(), records.size());
}

// Loads an archive held in memory the way the installer does (a complete memory pipe, a packed file with an 8-byte
// raw header); returns the load's result.
inline int32_t loadArchive(const std::vector<uint8_t>& archive) {
  MemoryPipe pipe;
  pipe.append(archive.data(), static_cast<int32_t>(archive.size()));
  pipe.setComplete(true);
  ChunkDocument document;
  return document.open(&pipe, Versions::V0300, Tags::InstallMagic);
}

}  // namespace fuzz
