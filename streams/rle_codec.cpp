#include "streams/rle_codec.h"

#include <cstdlib>
#include <cstring>

#include "streams/chunk_stream.h"
#include "streams/reader_only.h"

namespace {

constexpr int32_t kMaxLiteralWords = 16;
constexpr int32_t kMaxRunRepeats = 240;  // repeats after the first word: a run holds at most 241 words
constexpr uint8_t kRunBase = 15;         // control byte of a run = kRunBase + repeats

// Appends groups to a buffer it does not own and relies on encode() to have sized for the worst
// case.
class GroupWriter {
 public:
  explicit GroupWriter(uint8_t* out) : out(out) {}

  // count must be 1 to 16: the control byte is count - 1, and from 16 up it would read as a run.
  void literal(const uint8_t* words, int32_t count) {
    out[size++] = static_cast<uint8_t>(count - 1);
    std::memcpy(out + size, words, static_cast<size_t>(count) * 4);
    size += static_cast<size_t>(count) * 4;
  }

  void run(const uint8_t* word, int32_t repeats) {
    out[size++] = static_cast<uint8_t>(kRunBase + repeats);
    std::memcpy(out + size, word, 4);
    size += 4;
  }

  size_t size = 0;

 private:
  uint8_t* out;
};

bool sameWord(const uint8_t* a, const uint8_t* b) { return std::memcmp(a, b, 4) == 0; }

}  // namespace

RleCodec::RleCodec(ChunkStream* source) : ChunkCodec(source) {}

bool RleCodec::encode(int32_t length, const uint8_t* data, int32_t* outLength, uint8_t** outData) {
  *outData = nullptr;
  *outLength = 0;
  if (kReaderOnly) return false;
  if (length == 0) return true;
  if (length < 0 || data == nullptr) return false;

  const size_t words = (static_cast<size_t>(length) + 3) / 4;
  const size_t workSize = words * 4 + words / kMaxLiteralWords + 1;
  // The out length is a 32-bit word: an input whose worst case could not be described is refused up front.
  if (workSize + 4 > static_cast<size_t>(INT32_MAX)) return false;

  uint8_t* input = static_cast<uint8_t*>(std::calloc(words, 4));
  uint8_t* work = static_cast<uint8_t*>(std::malloc(workSize));
  if (input == nullptr || work == nullptr) {
    std::free(input);
    std::free(work);
    return false;
  }
  std::memcpy(input, data, static_cast<size_t>(length));

  GroupWriter writer(work);
  size_t pendingStart = 0;
  int32_t pending = 0;
  for (size_t k = 0; k < words; ++k) {
    if (pending == kMaxLiteralWords) {
      writer.literal(input + pendingStart * 4, pending);
      pending = 0;
    }
    const uint8_t* word = input + k * 4;
    if (k + 1 == words || !sameWord(word, word + 4)) {
      if (pending == 0) pendingStart = k;
      ++pending;
      continue;
    }
    if (pending > 0) {
      writer.literal(input + pendingStart * 4, pending);
      pending = 0;
    }
    int32_t repeats = 0;
    while (k + 1 < words && repeats < kMaxRunRepeats && sameWord(input + (k + 1) * 4, word)) {
      ++repeats;
      ++k;
    }
    writer.run(word, repeats);
  }
  if (pending > 0) writer.literal(input + pendingStart * 4, pending);

  const size_t packedSize = 4 + writer.size;
  uint8_t* packed = static_cast<uint8_t*>(std::malloc(packedSize));
  if (packed == nullptr) {
    std::free(input);
    std::free(work);
    return false;
  }
  const uint32_t n = static_cast<uint32_t>(length);
  packed[0] = static_cast<uint8_t>(n);
  packed[1] = static_cast<uint8_t>(n >> 8);
  packed[2] = static_cast<uint8_t>(n >> 16);
  packed[3] = static_cast<uint8_t>(n >> 24);
  std::memcpy(packed + 4, work, writer.size);
  std::free(input);
  std::free(work);
  *outData = packed;
  *outLength = static_cast<int32_t>(packedSize);
  return true;
}

namespace {

// The source's bytes as ChunkStream::readByte takes them one at a time, those the source holds ready
// (ChunkStream::peekReady) taken in place: they are reported consumed (ChunkStream::skipReady) before any other byte
// is read and when the taker goes, so the source's position and error word are always those of a byte-at-a-time
// reader. Ready bytes lie inside the bound and never fail, so only the fallback can set the error word. A
// size-optimised build (the installer's, whose archive is LZ-packed) takes every byte through readByte and holds
// none ready, which leaves the paths for held bytes out of it.
class ReadyBytes {
 public:
  explicit ReadyBytes(ChunkStream* stream) : stream(stream) { refresh(); }
  ~ReadyBytes() { flush(); }
  ReadyBytes(const ReadyBytes&) = delete;
  ReadyBytes& operator=(const ReadyBytes&) = delete;

  uint8_t take() {
    if (next != end) return *next++;
    flush();
    uint8_t byte = 0;
    stream->readByte(&byte);
    refresh();
    return byte;
  }
  // The bytes held ready from here on, and taking `count` of them.
  int32_t held() const {
#if defined(__OPTIMIZE_SIZE__)
    return 0;
#else
    return static_cast<int32_t>(end - next);
#endif
  }
  const uint8_t* here() const { return next; }
  void skip(int32_t count) { next += count; }

 private:
  void flush() {
    if (next != begin) stream->skipReady(static_cast<int32_t>(next - begin));
    begin = next;
  }
  void refresh() {
#if !defined(__OPTIMIZE_SIZE__)
    int32_t count = 0;
    begin = next = stream->peekReady(&count);
    end = begin == nullptr ? begin : begin + count;
#endif
  }

  ChunkStream* stream;
  const uint8_t* begin = nullptr;  // the first ready byte not yet reported
  const uint8_t* next = nullptr;
  const uint8_t* end = nullptr;
};

}  // namespace

int32_t RleCodec::read(void* buffer, int32_t count) {
  if (source == nullptr) return 0;
  if (remaining == 0) {
    if (source->error() != 0) return 0;
    int32_t length = 0;
    source->readInt32(&length);
    remaining = length;
  }
  if (count < 0) count = 0;
  int32_t asked = count;
  if (count > remaining) asked = remaining;
  remaining -= asked;

  uint8_t* out = static_cast<uint8_t*>(buffer);
  int32_t delivered = 0;
  ReadyBytes bytes(source);
  // The group's next word: bytes 0 to 2, then false if the source's error word is set, else byte 3.
  auto readWord = [&]() {
    if (bytes.held() >= 4) {
      std::memcpy(word, bytes.here(), 4);
      bytes.skip(4);
      return true;
    }
    word[0] = bytes.take();
    word[1] = bytes.take();
    word[2] = bytes.take();
    if (source->error() != 0) return false;
    word[3] = bytes.take();
    return true;
  };
  while (delivered < asked) {
    if (groupCount == 0) {
      uint8_t control = bytes.take();
      byteIndex = 0;
      if (!readWord()) return delivered;
      if (control >= 16) {
        isRun = true;
        groupCount = control - 14;
      } else {
        isRun = false;
        groupCount = control + 1;
      }
    }
    if (byteIndex == 0 && asked - delivered >= 4) {
      if (isRun) {
        // Whole repeats of a run at once: a run reads nothing between its words.
        int32_t repeats = (asked - delivered) / 4;
        if (repeats > groupCount) repeats = groupCount;
        for (int32_t k = 0; k < repeats; ++k) std::memcpy(out + delivered + 4 * k, word, 4);
        delivered += 4 * repeats;
        groupCount -= repeats;
        continue;
      }
      std::memcpy(out + delivered, word, 4);
      delivered += 4;
      --groupCount;
      // The group's following words straight from the ready bytes, each read and delivered as the loop would,
      // while the group, the room and the ready bytes last.
      int32_t words = (asked - delivered) / 4;
      if (words > groupCount) words = groupCount;
      if (words > bytes.held() / 4) words = bytes.held() / 4;
      if (words > 0) {
        std::memcpy(out + delivered, bytes.here(), static_cast<size_t>(words) * 4);
        bytes.skip(words * 4);
        delivered += words * 4;
        groupCount -= words;
        // The last of them is the current word, as if read into it: a next word cut short keeps its byte 3.
        std::memcpy(word, out + delivered - 4, 4);
      }
    } else {
      out[delivered++] = word[byteIndex++];
      if (byteIndex < 4) continue;
      --groupCount;
    }
    // The index goes back to the word's start before the next word is read, so a call that stops at the error
    // check resumes inside the word instead of past its end.
    byteIndex = 0;
    if (!isRun && groupCount > 0 && !readWord()) return delivered;
  }
  return delivered;
}
