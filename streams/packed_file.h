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
class ScrambleCycle;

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
    static_assert(kModulus == 0x7FFFFFFFu, "the fold below is the remainder by 2^31 - 1");
    uint32_t wrapped = state * kMultiplier + kIncrement;
    // The remainder by 2^31 - 1 without a division (the generator is one serial chain per byte): 2^31 leaves 1,
    // so the top bit folds onto the low 31 bits; the sum reaches the modulus only for two of 2^32 values.
    uint32_t folded = (wrapped & 0x7FFFFFFFu) + (wrapped >> 31);
    if (folded >= kModulus) folded -= kModulus;
    return folded;
  }

  // Combines `count` bytes with the generator's states that follow `state` (scrambling and descrambling are the
  // same operation) and returns the state after the last byte: byte for byte what nextScrambleState gives.
  static uint32_t scramble(uint8_t* bytes, int32_t count, uint32_t state) {
    return scramble(bytes, bytes, count, state);
  }
  // The same from `from` into `to` (the same place, or places that do not overlap).
  static uint32_t scramble(const uint8_t* from, uint8_t* to, int32_t count, uint32_t state);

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
  int32_t read(void* buffer, int32_t elementSize, int32_t count) {
    // A few bytes already decoded are served without a call (the codecs take their source a byte or a few at a
    // time); larger reads are worth their call.
    if (elementSize == 1 && count > 0 && count <= 16 && count <= readyCount()) {
      uint8_t* out = static_cast<uint8_t*>(buffer);
      const uint8_t* from = outBuffer + outIndex;
      for (int32_t i = 0; i < count; ++i) out[i] = from[i];
      outIndex += count;
      deliveredCount += count;
      return count;
    }
    return readDecoded(buffer, elementSize, count);
  }
  // Bytes decoded and not yet delivered: a read of up to that many decodes nothing. 0 when not reading.
  int32_t readyCount() const { return open && modeValue != WriteFile ? outEnd - deliveredCount : 0; }
  // The readyCount() bytes, in order; skipReady(n), n up to readyCount(), consumes n of them as read() would.
  const uint8_t* readyData() const { return outBuffer + outIndex; }
  void skipReady(int32_t n) {
    outIndex += n;
    deliveredCount += n;
  }

  // Mode 1 only: accepts elementSize * count bytes (raw header first, then body). Other modes accept nothing.
  int32_t write(const void* buffer, int32_t elementSize, int32_t count);

  // Mode 1: finishes the file now (the destructor does it otherwise) and releases the buffers. False when the file
  // could not be completed (a failed write, the body could not be encoded, or word 3 could not be patched); a later
  // call gives the same result. Other modes have nothing to finish: false.
  bool finish();

  bool isOpen() const { return open; }
  Mode mode() const { return static_cast<Mode>(modeValue); }
  FourCC version() const { return archiveVersion; }
  void setVersion(FourCC version) { archiveVersion = version; }
  uint32_t headerWord2() const { return word2; }
  uint32_t headerWord3() const { return word3; }
  int32_t position() const { return deliveredCount; }

  // The bit writer of mode 1, MSB first; exactly what the reader's bit taking reads back. Takes the low `bitCount`
  // bits of `value` (0 to 32); does nothing in other modes or once the file is finished.
  void writeBits(uint32_t value, int32_t bitCount);

 private:
  // Takes the legacy body's bit fields for lzDecode.
  // The bit state is held in locals while a call decodes (the decoder's byte stores could alias the fields) and
  // handed back to the file around a refill and at the end; the bits taken are those of readBits.
  struct BodyBits {
    explicit BodyBits(PackedFile& file) : file(file) { load(); }
    uint32_t take(int32_t bitCount);
#if !defined(__OPTIMIZE_SIZE__)
    // The fast path's view (LzBitSpan): the loaded bytes not yet taken, once every unread bit lies in inBuffer
    // (after a refill the few bits left from the buffer before go with the first token). A size-optimised build
    // (the installer's, which carries a current archive) leaves it out: it would hold a second copy of the
    // decoder's fast path, and the field-by-field steps give the same bytes.
    bool lendSpan(LzBitSpan* span) const;
    void returnSpan(const LzBitSpan& span);
#endif
    void load();
    void store();

    PackedFile& file;
    const uint8_t* in = nullptr;
    int32_t index = 0;
    int32_t consumed = 0;
    int32_t loaded = 0;
    int32_t count = 0;
    uint32_t buffer = 0;
  };

  bool allocateBuffers();
  void releaseBuffers();
  bool isCurrentVersion() const { return Versions::isCurrent(archiveVersion); }

  int32_t readDecoded(void* buffer, int32_t elementSize, int32_t count);
  int32_t readRaw(void* buffer, int32_t count);
  // Body bytes from the source, descrambled on their way into `to` (straight out of a complete pipe's blocks).
  int32_t readBody(uint8_t* to, int32_t count);
  // Combines the next `count` body bytes from `from` into `to` with their keys (scrambling and descrambling alike):
  // by the generator's cycle once it is reached, else by stepping the generator here.
  void combineKeys(const uint8_t* from, uint8_t* to, int32_t count);
  // Looks for the cycle of the states after `seed`, at most `budget` steps; once per file.
  void findCycle(int64_t budget);
  int32_t fillOutput();
  int32_t loadInput();
  int32_t decodeBody(int32_t count, uint8_t* buffer);
  int32_t readBits(int32_t bitCount);

  // Mode 1: the header words (padding a short raw header first), the scrambling flush of inBuffer, body bytes.
  void writeHeaderWords();
  void flushBody();
  int32_t writeBody(const uint8_t* bytes, int32_t count);
  bool patchBodySize();

  std::FILE* file = nullptr;
  uint32_t modeValue = 0;
  MemoryPipe* pipe = nullptr;
  uint8_t* outBuffer = nullptr;
  int32_t outIndex = 0;
  int32_t outSize = 0;
  int32_t deliveredCount = 0;
  int32_t outEnd = 0;
  char* fileName = nullptr;
  int32_t rawHeaderLength = 0;
  uint32_t scrambleState = 0;
  uint32_t seed = 0;  // the state before the body's first byte
  // The cycle the keys run into (ScrambleCycle), looked for once per file: when reading a body declared at
  // kCycleBytes or more, else once the body combined reaches that size. Null when not found, or not yet sought.
  ScrambleCycle* cycle = nullptr;
  bool cycleSought = false;
  static constexpr uint32_t kCycleBytes = 1u << 20;
  static constexpr int64_t kLongestCycleSearch = int64_t{1} << 21;  // 2^21 steps, about 4 ms
  int64_t bodyOffset = 0;  // body bytes combined with their keys so far
  uint8_t* inBuffer = nullptr;
  uint8_t* window = nullptr;
  int32_t inIndex = 0;
  int32_t inSize = 0;
  int32_t inConsumed = 0;
  int32_t inLoaded = 0;
  LzDecoderState lz;
  int32_t bitCount = 0;
  uint32_t bitBuffer = 0;
  uint32_t word2 = 0;
  uint32_t word3 = 0;
  bool open = false;
  FourCC archiveVersion = 0;

  // Reading: the three words have been taken (the first body fill does it once); the source has ended.
  bool wordsRead = false;
  bool sourceEnded = false;

  // Writing.
  LzMode lzMode = LzMode::Optimal;
  int32_t headerWritten = 0;
  bool wordsWritten = false;
  bool failed = false;
  bool finished = false;
  bool finishResult = false;
  // A legacy body is encoded as a whole when the file is finished; until then its bytes wait here.
  uint8_t* pendingBody = nullptr;
  size_t pendingSize = 0;
  size_t pendingCapacity = 0;
};
