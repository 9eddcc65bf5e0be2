// Helpers shared by the fuzz targets: scrambling a decoded stream into an archive exactly as the packed-file writer
// does, so that inputs reach the chunk layer, an archive of one multi-stream record, and loading an archive from
// memory. Used by one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "chunks/chunk_document.h"
#include "shell/file_chunk.h"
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

// Appends `value` as a little-endian word.
inline void putWord(std::vector<uint8_t>& out, int32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(static_cast<uint32_t>(value) >> (8 * i)));
}

// What a load of `archive` left, as bytes to compare with another load's: its result, the next object index, then
// per top-level chunk its tag and index, and for a member what describe(member, out) appends.
template <typename Describe>
std::vector<uint8_t> loadedMembers(const std::vector<uint8_t>& archive, Describe describe) {
  MemoryPipe pipe;
  pipe.append(archive.data(), static_cast<int32_t>(archive.size()));
  pipe.setComplete(true);
  ChunkDocument document;
  std::vector<uint8_t> out;
  putWord(out, document.open(&pipe, Versions::V0300, Tags::InstallMagic));
  putWord(out, document.nextObjectIndex());
  for (Chunk* chunk = document.firstChild(); chunk != nullptr; chunk = chunk->nextSibling()) {
    putWord(out, static_cast<int32_t>(chunk->tag()));
    putWord(out, chunk->objectIndex());
    if (chunk->isA(Tags::File)) describe(*static_cast<const FileChunk*>(chunk), out);
  }
  return out;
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
