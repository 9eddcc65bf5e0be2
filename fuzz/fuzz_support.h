// Helpers shared by the fuzz targets: scrambling a decoded stream into an archive exactly as the packed-file writer
// does, so that inputs reach the chunk layer, and reading an archive through a packed file. Used by one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <unistd.h>

#include "chunks/chunk_document.h"
#include "streams/four_cc.h"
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

// A packed file reading `bytes`. The installer reads through a memory pipe, but a pipe sleeps 64 ms at the end of its
// data by design, which would hold every target to about 15 runs a second; the bytes go through a file in memory
// (/dev/shm, one per process) instead, and the packed file reads them with the same decoder. Null when the file
// cannot be written.
inline PackedFile* openPacked(const uint8_t* bytes, size_t size) {
  static const std::string path = [] {
    const char* folder = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    return std::string(folder) + "/torvix-fuzz-" + std::to_string(getpid());
  }();
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return nullptr;
  bool written = size == 0 || std::fwrite(bytes, 1, size, f) == size;
  if (std::fclose(f) != 0 || !written) return nullptr;
  PackedFile* file = new PackedFile(path.c_str(), 8);
  if (!file->isOpen()) {
    delete file;
    return nullptr;
  }
  return file;
}

// Loads an archive the way the installer does (through a packed file with an 8-byte raw header); returns the load's
// result.
inline int32_t loadArchive(const std::vector<uint8_t>& archive) {
  PackedFile* file = openPacked(archive.data(), archive.size());
  if (file == nullptr) return 0;
  int32_t result;
  {
    ChunkDocument document;
    result = document.load(file, Versions::V0300, Tags::InstallMagic);
  }
  delete file;
  return result;
}

}  // namespace fuzz
