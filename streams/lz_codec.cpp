#include "streams/lz_codec.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "streams/chunk_stream.h"
#include "streams/lz_byte_sink.h"
#include "streams/reader_only.h"
#include "streams/segmented_buffer.h"

namespace {

// The bit taking of the format over the source stream, with the bytes the stream holds ready (ChunkStream::peekReady)
// loaded eight at a time into a 64-bit reservoir. A byte-at-a-time reader takes a byte only when a field needs more
// bits than it holds, and then holds fewer than 8 unread bits after the field; so after every field it has taken
// exactly the loaded bytes less the whole bytes still unread, and those are what the stream is told it consumed
// (ChunkStream::skipReady) when the call ends. Where no byte is ready the stream's readByte takes one, as the
// byte-at-a-time reader does, with its rule for a byte that cannot be had: the reservoir has already been shifted,
// the field reads as 0 and the unread count stays. Bytes loaded ahead but not needed stay in the stream.
class ReadyBits {
 public:
  // Starts from the bytes the stream holds ready now, as the first fill would find them (none loaded yet, so none
  // to report), so that a short read does not begin on the slow path.
  ReadyBits(ChunkStream* stream, int32_t bitCount, uint32_t bitBuffer)
      : stream(stream), reservoir(bitBuffer), available(bitCount + 1) {
    int32_t ready = 0;
    begin = next = stream->peekReady(&ready);
    end = begin == nullptr ? begin : begin + ready;
  }

  uint32_t take(int32_t n) {
    if (available < n && !fill(n)) return 0;
    available -= n;
    return static_cast<uint32_t>(reservoir >> available) & ((1u << n) - 1);
  }
  // n (1 to 8) 8-bit fields into out[0, n); writes 8 bytes at out.
  void takeBytes(uint8_t* out, int32_t n) {
    if (available < 8 * n && available <= 56 && end - next >= 8) load8();
    if (lzTakeHeldBytes(reservoir, &available, out, n)) return;
    for (int32_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(take(8));
  }
  // The fast path's view (LzBitSpan): the ready bytes loaded so far, once every unread bit comes from them (the
  // few bits left from the previous call come from a byte before them, and go with the first token).
  bool lendSpan(LzBitSpan* span) const { return lzSpanBefore(begin, next, end, available, span); }
  void returnSpan(const LzBitSpan& span) { lzSpanTaken(span, &next, &reservoir, &available); }
  // Consumes the loaded bytes the fields needed and gives back the unread bits as the byte-at-a-time reader holds
  // them (its accumulator's low bits; the bits above the unread ones are never read).
  void finish(int32_t* bitCount, uint32_t* bitBuffer) {
    int32_t loaded = static_cast<int32_t>(next - begin);
    int32_t ahead = available >> 3 < loaded ? available >> 3 : loaded;
    if (loaded - ahead > 0) stream->skipReady(loaded - ahead);
    available -= 8 * ahead;
    *bitCount = available - 1;
    *bitBuffer = static_cast<uint32_t>(ahead == 0 ? reservoir : reservoir >> (8 * ahead));
  }

 private:
  // At most 56 bits held (room for a byte at least) and 8 bytes ready.
  void load8() {
    uint64_t word = lzLoadBigEndian64(next);
    int32_t bytes = (64 - available) >> 3;
    reservoir = bytes == 8 ? word : (reservoir << (bytes * 8)) | (word >> (64 - bytes * 8));
    next += bytes;
    available += bytes * 8;
  }
  bool fill(int32_t n) {
    if (end - next >= 8) {
      load8();
      return true;
    }
    // On a copy: the decoder's byte stores could alias a taker whose address has escaped, and this one then stays
    // in registers.
    ReadyBits slow = *this;
    bool ok = slow.fillSlowly(n);
    *this = slow;
    return ok;
  }
  // Fewer than 8 ready bytes: one at a time, and from the stream's next ready bytes or its readByte once these
  // are used up. The loaded bytes are all needed by now, so the stream is told first that they are consumed.
#if defined(__GNUC__)
  __attribute__((noinline))
#endif
  bool fillSlowly(int32_t n) {
    while (available < n) {
      if (next == end) {
        if (next != begin) stream->skipReady(static_cast<int32_t>(next - begin));
        int32_t ready = 0;
        const uint8_t* bytes = stream->peekReady(&ready);
        begin = next = bytes;
        end = bytes == nullptr ? bytes : bytes + ready;
        if (next == end) {
          reservoir <<= 8;
          uint8_t byte;
          if (stream->readByte(&byte) != 1) return false;
          reservoir |= byte;
          available += 8;
          continue;
        }
      }
      reservoir = reservoir << 8 | *next++;
      available += 8;
    }
    return true;
  }

  ChunkStream* stream;
  const uint8_t* begin = nullptr;  // the first ready byte the stream has not been told about
  const uint8_t* next = nullptr;   // the next ready byte to load
  const uint8_t* end = nullptr;
  uint64_t reservoir;              // the unread bits are its low `available` bits
  int32_t available;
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
  free(stage);
  delete output;
}

namespace {
constexpr int32_t kStageBytes = kLzWindowSize + LzCodec::kStagedBelow;
}  // namespace

int32_t LzCodec::read(void* buffer, int32_t count) {
  if (source == nullptr || !isValid() || buffer == nullptr || count <= 0) return 0;
  ReadyBits bits(source, bitCount, bitBuffer);
  int32_t produced;
  bool staged = count >= kStagedFrom && count < kStagedBelow &&
                (stage != nullptr || (stage = static_cast<uint8_t*>(malloc(kStageBytes))) != nullptr);
  if (windowBehind && (!staged || !stageCurrent)) {
    // The window from the stage's last 4096 bytes, which lie before the write position in order.
    lzKeepInWindow(window, state.windowPos - kLzWindowSize, stage + stageUsed - kLzWindowSize, kLzWindowSize);
    windowBehind = false;
  }
  if (staged) {
    if (!stageCurrent) {
      // The window laid out straight: the byte d back from the write position lies in cell windowPos - d.
      int32_t cell = state.windowPos & (kLzWindowSize - 1);
      memcpy(stage, window + cell, static_cast<size_t>(kLzWindowSize - cell));
      memcpy(stage + kLzWindowSize - cell, window, static_cast<size_t>(cell));
      stageUsed = kLzWindowSize;
      stageCurrent = true;
    } else if (stageUsed + count > kStageBytes) {
      memmove(stage, stage + stageUsed - kLzWindowSize, kLzWindowSize);
      stageUsed = kLzWindowSize;
    }
    produced = lzDecode(state, window, bits, stage + stageUsed, count, kLzWindowSize, false);
    windowBehind = true;
    memcpy(buffer, stage + stageUsed, static_cast<size_t>(produced));
    stageUsed += produced;
  } else {
    produced = lzDecode(state, window, bits, static_cast<uint8_t*>(buffer), count);
    stageCurrent = false;
  }
  bits.finish(&bitCount, &bitBuffer);
  return produced;
}

bool LzCodec::encode(int32_t length, const uint8_t* data, int32_t* outLength, uint8_t** outData) {
  *outData = nullptr;
  *outLength = 0;
  if (kReaderOnly || !isValid() || length < 0 || (length > 0 && data == nullptr)) return false;
  memset(nodeTable, 0, sizeof(uint32_t) * 3 * kNodeTableEntries);
  memset(window, 0, kLzWindowSize);
  state = LzDecoderState();
  stageCurrent = false;
  windowBehind = false;
  bitCount = -1;
  bitBuffer = 0;

  delete output;
  output = new (std::nothrow) SegmentedBuffer();
  if (output == nullptr) return false;
  ChunkStream target(output, true);
  // The sink's block lives on the heap: 4 KB on the stack is too much for some of the installer's threads.
  LzByteSink* sink = new (std::nothrow) LzByteSink(&target);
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
