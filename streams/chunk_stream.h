// ChunkStream: the byte stream through which every chunk body is read and written. Streams form a tree: a root sits
// on a PackedFile, a SegmentedBuffer or a ChunkCodec; sub-streams are bounded by a chunk's length word; packing
// streams decode a packed body. Destroying a stream skips what its user left unread and hands its position,
// read-ahead tag and error up to its parent. A stream owns only its codec. Used by one thread at a time.
//
// Error word: 0 good; 1 a read asked for more than the bound leaves (or for nothing); -1 a data source delivered or
// accepted fewer bytes than asked. Once non-zero, reads deliver zeros and writes write nothing.
#pragma once

#include <cstdint>

#include "streams/four_cc.h"
#include "streams/packed_file.h"
#include "streams/segmented_buffer.h"

class ChunkCodec;

class ChunkStream {
 public:
  enum Mode : uint32_t { Reading = 0, Writing = 1, ReadingPipe = 2 };
  static constexpr int32_t kUnbounded = 0x7FFFFFFF;
  static constexpr int32_t kPieceSize = 4096;
  static constexpr int32_t kMaxLegacyString = 2046;

  // 1. Root over a packed file: version and mode from the file, unbounded.
  explicit ChunkStream(PackedFile* file);
  // 2. Root over a segmented buffer, reading or writing; version "0300", unbounded.
  ChunkStream(SegmentedBuffer* buffer, bool writing);
  // 3. Packing stream over `source`: type 1 an LzCodec, 2 an RleCodec (each a root of its own); any other type a
  // plain view bounded by what `source` has left.
  ChunkStream(ChunkStream* source, int8_t packingType);
  // 4. Sub-stream of `parent`, bounded by the 32-bit length word it reads from a reading parent (bound 4 over a
  // writing parent, where nothing is read).
  explicit ChunkStream(ChunkStream* parent);

  virtual ~ChunkStream();
  ChunkStream(const ChunkStream&) = delete;
  ChunkStream& operator=(const ChunkStream&) = delete;

  // The data source's own transfer: no bound, no error word, no position change.
  virtual int32_t read(void* buffer, int32_t count);
  virtual int32_t write(const void* buffer, int32_t count);

  int32_t remaining() const { return bound - position; }
  int32_t error() const { return errorWord; }

  // The next tag, read ahead and cached (its 4 bytes count as consumed); "END " when fewer than 4 bytes are left
  // before the bound or the source has none. Never consults or sets the error word.
  FourCC peekTag();
  // The cached tag; clears the read-ahead.
  FourCC takeTag();
  // Skips a whole chunk whose tag has been peeked: its length word and that many bytes (at most the bound).
  void skipChunk();

  // Reading primitives: on failure the output is zero-filled and the error word set (see above).
  int32_t readByte(uint8_t* byte) {
    // The codecs take their source a byte at a time: a byte that the data source at the end of a plain way down
    // holds ready (decoded by the packed file, or in the buffer's first segment) is taken here, without a call.
    if (selfPlain == 1 && errorWord == 0 && position < bound && readyBytes() > 0) {
      takeReady(byte, 1);
      ++position;
      return 1;
    }
    return readByteChecked(byte);
  }
  bool readInt32(int32_t* value);
  int32_t readBytes(void* buffer, int32_t count) {
    if (selfPlain == 1 && errorWord == 0 && count > 0 && count <= 16 &&
        count <= static_cast<int64_t>(bound) - position && count <= readyBytes()) {
      takeReady(buffer, count);
      position += count;
      return count;
    }
    return readBytesChecked(buffer, count);
  }
  // The bytes readByte and readBytes would take next where the data source holds them ready (as above), at most
  // what the bound leaves: their address, or null with *count 0 when there are none or the error word is set.
  // skipReady(n), n up to that count, then consumes n of them exactly as readBytes of n would, without a copy.
  const uint8_t* peekReady(int32_t* count) const {
    int32_t n = selfPlain == 1 && errorWord == 0 && position < bound ? readyBytes() : 0;
    if (n > bound - position) n = bound - position;
    *count = n;
    if (n <= 0) return nullptr;
    return byteFile != nullptr ? byteFile->readyData() : byteBuffer->readyDataInFirst();
  }
  // peekReady, after letting a segmented buffer release the segments already read to their end, so that bytes it
  // holds behind them are ready too.
  const uint8_t* peekHeldReady(int32_t* count) {
    if (byteBuffer != nullptr && mode == Reading) byteBuffer->releaseRead();
    return peekReady(count);
  }
  void skipReady(int32_t count) {
    if (byteFile != nullptr) {
      byteFile->skipReady(count);
    } else {
      byteBuffer->skipInFirst(count);
    }
    position += count;
  }
  // The string form of this stream's version ("0100": zero-terminated, at most 2046 characters kept; otherwise a
  // length word and the characters). *text is null for an empty string, else malloc'ed and owned by the caller.
  int32_t readString(char** text);

  // Writing primitives: return the bytes written.
  int32_t writeInt32(int32_t value);
  int32_t writeBytes(const void* buffer, int32_t count);
  // A length word and the characters (no terminator), whatever the version; null or empty writes length 0.
  int32_t writeString(const char* text);

  // Bytes a read from here is sure to get because the data source already holds them: a reading root over a
  // segmented buffer gives its unread bytes (at most what the bound leaves); any other stream 0 (it cannot say).
  int32_t heldAhead() const {
    if (segmentedBuffer == nullptr || mode != Reading || errorWord != 0) return 0;
    int64_t unread = static_cast<int64_t>(segmentedBuffer->size()) - segmentedBuffer->cursor();
    int64_t left = static_cast<int64_t>(bound) - position;
    return static_cast<int32_t>(unread < left ? unread : left);
  }
  // Copies up to `count` of the bytes heldAhead() counts, without consuming them; returns the number copied.
  int32_t peekHeld(void* buffer, int32_t count) const {
    int32_t held = heldAhead();
    if (count > held) count = held;
    return count > 0 ? segmentedBuffer->peek(buffer, count) : 0;
  }
  // Accessors.
  int32_t streamPosition() const { return position; }
  int32_t streamBound() const { return bound; }
  int32_t streamBase() const { return base; }
  Mode streamMode() const { return static_cast<Mode>(mode); }
  FourCC streamVersion() const { return version; }
  void setVersion(FourCC value) { version = value; }
  bool hasCachedTag() const { return tagCached != 0; }
  ChunkStream* rootStream() const { return root; }
  ChunkStream* parentStream() const { return parent; }
  ChunkCodec* streamCodec() const { return codec; }
  // Kept on the root: the offset from the root's start to the end of the last write anywhere in the tree.
  int32_t lastWriteOffset() const { return root->writeOffset; }

 private:
  int32_t readyBytes() const {
    if (byteFile != nullptr) return byteFile->readyCount();
    return byteBuffer != nullptr ? byteBuffer->readyInFirst() : 0;
  }
  void takeReady(void* buffer, int32_t count) {
    if (byteFile != nullptr) {
      byteFile->read(buffer, 1, count);
    } else {
      byteBuffer->read(buffer, count);
    }
  }
  // The reading primitives in full (the inline forms above take only bytes a data source holds ready).
  int32_t readByteChecked(uint8_t* byte);
  int32_t readBytesChecked(void* buffer, int32_t count);
  // Transfers to this stream's own data source (packed file, buffer or codec); 0 without one.
  int32_t readDataSource(void* buffer, int32_t count);
  int32_t writeDataSource(const void* buffer, int32_t count);
  // A sub-stream's place in the tree below `from`, at its position: source and parent, the root (whose error word,
  // if set, it takes on), base, and `through`.
  void joinTree(ChunkStream* from);
  // read()/write() as this class does them, whichever class the stream is of.
  int32_t readPlain(void* buffer, int32_t count);
  int32_t writePlain(const void* buffer, int32_t count);
  // read()/write() of the stream's own class: called directly when that is this class, so the primitives make no
  // virtual call per transfer.
  int32_t transferIn(void* buffer, int32_t count);
  int32_t transferOut(const void* buffer, int32_t count);

  bool ownsCodec = true;
  uint32_t tagCached = 0;
  FourCC cachedTag = 0;
  int32_t errorWord = 0;
  int32_t position = 0;
  int32_t base = 0;
  uint32_t mode = Reading;
  int32_t bound = kUnbounded;
  int32_t writeOffset = 0;
  ChunkStream* parent = nullptr;
  ChunkStream* root = nullptr;
  PackedFile* packedFile = nullptr;
  SegmentedBuffer* segmentedBuffer = nullptr;
  ChunkCodec* codec = nullptr;
  ChunkStream* source = nullptr;
  FourCC version = Versions::V0300;

  // Where a transfer through `source` ends up: chains of plain streams (of exactly this class, which cannot
  // override read or write) are skipped, so a deep tree costs one call per byte, not one per level. When
  // `throughPlain` is false, `through` is `source` or a stream of a derived class, whose virtual read is called.
  ChunkStream* through = nullptr;
  bool throughPlain = false;
  // The packed file or buffer that a transfer of this stream ends up in when the way there is plain (the root
  // itself, or `through`), else null. Used only while the stream is of exactly this class.
  PackedFile* byteFile = nullptr;
  SegmentedBuffer* byteBuffer = nullptr;
  // Whether this stream is of exactly this class: 0 not known yet (a base constructor cannot tell), 1 yes, 2 no.
  uint8_t selfPlain = 0;
};
