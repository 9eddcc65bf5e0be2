// LzCodec: packing type 1, the LZ bit format with a 4096-byte window (lz_format.h). Decodes a chunk body from its
// source stream byte by byte as asked; encode() packs a whole body (optimal parse by default, or the fast mode).
// Owns its window, node table and output buffer. Used by one thread.
#pragma once

#include <cstdint>

#include "streams/chunk_codec.h"
#include "streams/lz_format.h"

class SegmentedBuffer;

class LzCodec : public ChunkCodec {
 public:
  static constexpr int32_t kNodeTableEntries = 4097;

  explicit LzCodec(ChunkStream* source, LzMode mode = LzMode::Optimal);
  ~LzCodec() override;

  // Packs `length` bytes as tokens, the end token and zero bits to a whole byte, into a malloc'ed buffer the caller
  // owns. False (with *outData null, *outLength 0) when memory runs out, the length is negative or the codec is not
  // valid. Resets the decoder: a read after encode() starts a new body.
  bool encode(int32_t length, const uint8_t* data, int32_t* outLength, uint8_t** outData) override;
  // Decodes up to `count` bytes; fewer only at the end token or where the source ran out (missing bits read as 0).
  // Takes from the source exactly the bytes that bit taking with ChunkStream::readByte takes within the call (bytes
  // the source holds ready are decoded in place, ChunkStream::peekReady, and consumed together at the end), so after
  // every call the source's position and error word are those of a byte-at-a-time reader.
  int32_t read(void* buffer, int32_t count) override;

  // Reads from kStagedFrom bytes up to kStagedBelow are decoded into a block of the codec's own that holds the output
  // before them laid out straight, so that no match has to tell the window from the caller's bytes (early in a
  // short read many reach back past its start), and copied out; other reads decode straight into the buffer.
  static constexpr int32_t kStagedFrom = 512;
  static constexpr int32_t kStagedBelow = 16384;

  // False when the window or node table could not be allocated; such a codec reads and packs nothing.
  bool isValid() const { return window != nullptr && nodeTable != nullptr; }
  const LzDecoderState& decoderState() const { return state; }

 private:
  LzDecoderState state;            // lzState, lzCount, windowPos, matchPos, matchLength
  int32_t bitCount = -1;           // unread bits in bitBuffer minus 1
  uint32_t bitBuffer = 0;          // a 32-bit word of bits; unsigned so that its shifts are defined
  uint32_t* nodeTable = nullptr;   // kNodeTableEntries entries of three words, zeroed for every encoding
  uint8_t* window = nullptr;
  // The staging block (allocated at the first staged read; without memory reads go straight): the window's bytes
  // in order, then the staged reads' output; stageUsed counts what it holds. Out of date after a direct read.
  uint8_t* stage = nullptr;
  int32_t stageUsed = 0;
  bool stageCurrent = false;
  // The staged reads leave the window as it was: set after one, until a read that needs the window brings it up to
  // date from the stage.
  bool windowBehind = false;
  SegmentedBuffer* output = nullptr;
  LzMode encodeMode;
};
