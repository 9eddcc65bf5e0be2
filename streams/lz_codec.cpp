#include "streams/lz_codec.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "streams/chunk_stream.h"
#include "streams/segmented_buffer.h"

namespace {

// The source's bytes through the stream's primitives, whose bound and error word decide when the body has ended.
// Where the decoder is certain to take several bytes in a row (a stretch of literals, a match's position), they
// come in one block read: a block read of n bytes leaves the stream exactly as n byte reads would (position, error
// word 1 at the bound, -1 when the source delivers less), and the decoder takes all of them before it returns, so
// the stream never sees a byte taken earlier than the bit taking would take it.
struct StreamBytes {
  explicit StreamBytes(ChunkStream* stream) : stream(stream) {}

  ChunkStream* stream;
  int32_t aheadNext = 0;
  int32_t aheadCount = 0;
  uint8_t ahead_[kLzMaxRun];

  bool next(uint8_t* byte) {
    if (aheadNext < aheadCount) {
      *byte = ahead_[aheadNext++];
      return true;
    }
    return stream->readByte(byte) == 1;
  }
  // Fetches the next n (1 to 8) bytes; after a short read the missing ones fail in next(), as the stream's error
  // word now makes every byte read fail.
  void ahead(int32_t n) {
    aheadNext = 0;
    aheadCount = n > 1 ? stream->readBytes(ahead_, n) : 0;
  }
  // The next n (1 to 8) bytes as a block, or null when fewer arrived (those wait for next()).
  const uint8_t* aheadBlock(int32_t n) {
    if (n == 1) {
      aheadNext = aheadCount = 0;
      return stream->readByte(ahead_) == 1 ? ahead_ : nullptr;
    }
    ahead(n);
    if (aheadCount != n) return nullptr;
    aheadNext = n;
    return ahead_;
  }
};

// Packs the encoder's fields MSB first into whole bytes and appends them to the output buffer a block at a time.
class BufferSink : public LzBitSink {
 public:
  explicit BufferSink(SegmentedBuffer* output) : output(output) {}

  void putBits(uint32_t value, int32_t bitCount) override {
    bits = bits << bitCount | (value & ((1u << bitCount) - 1));
    pending += bitCount;
    if (pending >= 32) {
      pending -= 32;
      uint32_t word = static_cast<uint32_t>(bits >> pending);
      for (int32_t i = 0; i < 4; ++i) block[used + i] = static_cast<uint8_t>(word >> (24 - 8 * i));
      used += 4;
      if (used == kBlock) flush();
    }
  }

  // Pads the last byte with zero bits and hands everything to the buffer; false when an append failed.
  bool finish() {
    if (pending % 8 != 0) putBits(0, 8 - pending % 8);
    while (pending > 0) {
      pending -= 8;
      block[used++] = static_cast<uint8_t>(bits >> pending);
      if (used == kBlock) flush();
    }
    flush();
    return ok;
  }

 private:
  static constexpr int32_t kBlock = 4096;

  void flush() {
    if (ok && used > 0 && output->append(block, used) != used) ok = false;
    used = 0;
  }

  SegmentedBuffer* output;
  uint64_t bits = 0;
  int32_t pending = 0;
  int32_t used = 0;
  bool ok = true;
  uint8_t block[kBlock];
};

}  // namespace

LzCodec::LzCodec(ChunkStream* source, LzMode mode) : ChunkCodec(source), encodeMode(mode) {
  nodeTable = static_cast<uint32_t*>(malloc(sizeof(uint32_t) * 3 * kNodeTableEntries));
  // Zeroed, so a damaged body that copies from cells never written reads zeros, not what the heap held before.
  window = static_cast<uint8_t*>(calloc(kLzWindowSize, 1));
  if (nodeTable == nullptr || window == nullptr) {
    free(nodeTable);
    free(window);
    nodeTable = nullptr;
    window = nullptr;
  }
}

LzCodec::~LzCodec() {
  free(nodeTable);
  free(window);
  delete output;
}

int32_t LzCodec::read(void* buffer, int32_t count) {
  if (source == nullptr || !isValid() || buffer == nullptr || count <= 0) return 0;
  LzBitTaker<StreamBytes> bits{StreamBytes(source), bitCount, bitBuffer};
  int32_t produced = lzDecode(state, window, bits, static_cast<uint8_t*>(buffer), count);
  bitCount = bits.bitCount;
  bitBuffer = bits.bitBuffer;
  return produced;
}

bool LzCodec::encode(int32_t length, const uint8_t* data, int32_t* outLength, uint8_t** outData) {
  *outData = nullptr;
  *outLength = 0;
  if (!isValid() || length < 0 || (length > 0 && data == nullptr)) return false;
  memset(nodeTable, 0, sizeof(uint32_t) * 3 * kNodeTableEntries);
  memset(window, 0, kLzWindowSize);
  state = LzDecoderState();
  bitCount = -1;
  bitBuffer = 0;

  delete output;
  output = new (std::nothrow) SegmentedBuffer();
  if (output == nullptr) return false;
  // The sink's block lives on the heap: 4 KB on the stack is too much for some of the installer's threads.
  BufferSink* sink = new (std::nothrow) BufferSink(output);
  bool ok = sink != nullptr && lzEncode(data, static_cast<size_t>(length), encodeMode, *sink) && sink->finish() &&
            output->compact();
  delete sink;
  if (!ok) {
    output->release();
    return false;
  }
  int32_t size = output->size();
  // malloc(0) may return null, which would read as a failure; a packed body is never empty anyway (end token).
  uint8_t* packed = static_cast<uint8_t*>(malloc(size > 0 ? static_cast<size_t>(size) : 1));
  if (packed == nullptr) {
    output->release();
    return false;
  }
  if (!output->copyOut(packed)) {
    free(packed);
    return false;
  }
  *outLength = size;
  *outData = packed;
  return true;
}
