// LzStreamEncoder: the LZ bit format's encoder (lz_format.h) over an input that arrives in pieces. The bytes are
// fed in order and the tokens go to the sink as soon as the parse has settled them, so the encoder holds a bounded
// stretch of the input (one batch of parse blocks, see below, and the window behind it) whatever the input's
// length; the bits are exactly those lzEncode gives for the whole input at once.
// In the fast mode the blocks of a batch (four a worker) are parsed by the workers of JobRunner::standard() as it
// is at construction; the bits do not depend on the runner. The optimal mode parses on the calling thread.
// Owns its input stretch and its work area; the sink is the caller's. Used by one thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "streams/lz_format.h"

class LzStreamEncoder {
 public:
  // `optimalBlock` (1 or more): the optimal mode's parse block, as lzEncodeOptimalInBlocks takes it.
  LzStreamEncoder(LzMode mode, LzBitSink& sink, int32_t optimalBlock = kLzOptimalBlock);
  ~LzStreamEncoder();
  LzStreamEncoder(const LzStreamEncoder&) = delete;
  LzStreamEncoder& operator=(const LzStreamEncoder&) = delete;

  // The next `count` input bytes. False when memory runs out or the input would exceed 2^31 - 64 bytes; the
  // encoder then takes nothing more and finish() fails.
  bool feed(const uint8_t* bytes, size_t count);
  // Encodes what is left and the end token (the sink pads to a whole byte itself). False after a failed feed, or
  // when the work area cannot be allocated. Once only.
  bool finish();
  // The input bytes fed so far.
  int64_t inputBytes() const { return filled; }

  // A whole input held in memory, encoded where it lies (nothing is copied): what lzEncode and
  // lzEncodeOptimalInBlocks do.
  static bool encode(const uint8_t* data, size_t length, LzMode mode, int32_t optimalBlock, LzBitSink& sink);

 private:
  class Parse;

  // Encodes what the bytes held allow and drops the ones no later token can reach.
  bool advance(bool final);

  Parse* work = nullptr;
  uint8_t* buffer = nullptr;
  int32_t size = 0;  // bytes the buffer can take (it grows up to `capacity`)
  int32_t capacity = 0;
  int64_t origin = 0;  // input position of buffer[0]
  int64_t filled = 0;  // input bytes received
  bool failed = false;
  bool finished = false;
};
