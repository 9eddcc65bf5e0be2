// PackedFile: the outermost layer of an archive. Reading (from a file or a MemoryPipe) it delivers the raw header
// unchanged, reads the three header words and descrambles the body; bodies of versions from "0300" on are the
// stream itself, older bodies are unpacked from the LZ bit format. Writing (mode 1) it produces the same layout.
// Owns its buffers, its file handle and its file name; not the pipe. Used by one thread at a time.
#pragma once

#include <cstdint>
#include <cstdio>

#include "streams/four_cc.h"
#include "streams/lz_format.h"

class MemoryPipe;

class PackedFile {
 public:
  enum Mode : uint32_t { ReadFile = 0, WriteFile = 1, ReadPipe = 2 };

  // The generator of the body scrambling: state = ((state * kMultiplier + kIncrement) mod 2^32) mod kModulus,
  // advanced once per body byte before that byte is combined with the state's low 8 bits.
  static constexpr uint32_t kMultiplier = 1103515245u;
  static constexpr uint32_t kIncrement = 12345u;
  static constexpr uint32_t kModulus = 2147483647u;
  // The seed a writer stores in word 1 unless told otherwise, so the same input gives the same archive.
  static constexpr uint32_t kDefaultSeed = 0x54565831u;
  static constexpr int32_t kBufferSize = 4096;

  static uint32_t nextScrambleState(uint32_t state) {
    return (state * kMultiplier + kIncrement) % kModulus;
  }

  // Reading from a pipe (mode 2). A null pipe leaves isOpen() false.
  PackedFile(MemoryPipe* pipe, int32_t rawHeaderLength);

  // Reading from a file (mode 0). A file that cannot be opened leaves isOpen() false.
  PackedFile(const char* fileName, int32_t rawHeaderLength);

  // Writing a new file (mode 1): the first `rawHeaderLength` bytes written through write() are the raw header; the
  // body that follows is written under `version` (8 bits a byte from "0300" on, the LZ bit format below it) and
  // scrambled with `seed`. isOpen() is false when the file cannot be created.
  PackedFile(const char* fileName, int32_t rawHeaderLength, FourCC version, uint32_t seed = kDefaultSeed,
             LzMode lzMode = LzMode::Optimal);

  // Closes the archive; in mode 1 finishes the file (end of body, padding, word 3 patched with the body size).
  virtual ~PackedFile();
  PackedFile(const PackedFile&) = delete;
  PackedFile& operator=(const PackedFile&) = delete;

  // Delivers elementSize * count bytes of the decoded stream, fewer at its end.
  int32_t read(void* buffer, int32_t elementSize, int32_t count);

  // Mode 1 only: accepts elementSize * count bytes (raw header first, then body). Other modes accept nothing.
  int32_t write(const void* buffer, int32_t elementSize, int32_t count);

  // Mode 1: finishes the file now (the destructor does it otherwise). False when the file could not be completed
  // (a failed write, or word 3 could not be patched).
  bool finish();

  bool isOpen() const { return open; }
  Mode mode() const { return static_cast<Mode>(modeValue); }
  FourCC version() const { return archiveVersion; }
  void setVersion(FourCC version) { archiveVersion = version; }
  uint32_t headerWord2() const { return word2; }
  uint32_t headerWord3() const { return word3; }
  int32_t position() const { return deliveredCount; }

  // The bit writer of mode 1, MSB first; exactly what the reader's bit taking reads back.
  void writeBits(uint32_t value, int32_t bitCount);

 private:
  // Fields in the order of the archive design (file, mode, pipe, outBuffer ... version) and the internal
  // operations readRaw, fillOutput, loadInput, decodeBody, readBits and the scrambling flush.
  // TODO(streams): filled in with the implementation.
  bool open = false;
  uint32_t modeValue = 0;
  FourCC archiveVersion = 0;
  uint32_t word2 = 0;
  uint32_t word3 = 0;
  int32_t deliveredCount = 0;
};
