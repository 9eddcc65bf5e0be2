#include "streams/chunk_stream.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <typeinfo>

#include "streams/chunk_codec.h"
#include "streams/lz_codec.h"
#include "streams/packed_file.h"
#include "streams/rle_codec.h"
#include "streams/segmented_buffer.h"

#if defined(__GNUC__)
#define TORVIX_INLINE inline __attribute__((always_inline))
#else
#define TORVIX_INLINE inline
#endif

namespace {

constexpr int32_t kLegacyStringBuffer = 2048;

// Positions and bounds are 32-bit words of the format; sums that may pass 2^31 wrap instead of overflowing.
int32_t wrappingAdd(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

void storeLittleEndian(uint32_t value, uint8_t* bytes) {
  bytes[0] = static_cast<uint8_t>(value);
  bytes[1] = static_cast<uint8_t>(value >> 8);
  bytes[2] = static_cast<uint8_t>(value >> 16);
  bytes[3] = static_cast<uint8_t>(value >> 24);
}

}  // namespace

ChunkStream::ChunkStream(PackedFile* file) : root(this), packedFile(file), byteFile(file) {
  version = file->version();
  mode = file->mode();
}

ChunkStream::ChunkStream(SegmentedBuffer* buffer, bool writing)
    : root(this), segmentedBuffer(buffer), byteBuffer(buffer) {
  mode = writing ? Writing : Reading;
  version = Versions::V0300;
}

ChunkStream::ChunkStream(ChunkStream* from, int8_t packingType) {
  if (packingType == 1 || packingType == 2) {
    // A codec stream is a root of its own: its position and error word stay out of the tree it decodes from.
    root = this;
    if (packingType == 1) {
      codec = new (std::nothrow) LzCodec(from);
    } else {
      codec = new (std::nothrow) RleCodec(from);
    }
    return;
  }
  version = from->version;
  mode = from->mode;
  errorWord = from->errorWord;
  tagCached = from->tagCached;
  cachedTag = from->cachedTag;
  bound = static_cast<int32_t>(static_cast<uint32_t>(from->bound) - static_cast<uint32_t>(from->position));
  joinTree(from);
}

ChunkStream::ChunkStream(ChunkStream* from) {
  version = from->version;
  if (from->mode != Writing) {
    int32_t length = 0;
    from->readInt32(&length);
    bound = length;
  } else {
    bound = 4;
  }
  errorWord = from->errorWord;
  tagCached = from->tagCached;
  cachedTag = from->cachedTag;
  mode = from->mode;
  joinTree(from);
}

ChunkStream::~ChunkStream() {
  if (ownsCodec && codec != nullptr) {
    delete codec;
    codec = nullptr;
  }
  if (parent == nullptr) return;
  if (mode == Writing) {
    parent->position = wrappingAdd(parent->position, position);
    return;
  }
  if (position < bound) {
    uint8_t* scratch = new (std::nothrow) uint8_t[kPieceSize];
    if (scratch != nullptr) {
      int64_t rest = static_cast<int64_t>(bound) - position;
      while (rest > 0) {
        int32_t piece = rest > kPieceSize ? kPieceSize : static_cast<int32_t>(rest);
        if (read(scratch, piece) != piece) {
          // A source that came up short has nothing more for this loop: the rest counts as skipped without asking
          // it again (a damaged length word would otherwise cost half a million empty reads).
          errorWord = -1;
          position = bound;
          break;
        }
        position += piece;
        rest -= piece;
      }
      delete[] scratch;
    }
  }
  parent->tagCached = tagCached;
  parent->cachedTag = cachedTag;
  parent->position = wrappingAdd(parent->position, position);
  // Reaching the end of a chunk is this stream's own affair; a failing source concerns the whole tree.
  if (errorWord != 1) parent->errorWord = errorWord;
}

void ChunkStream::joinTree(ChunkStream* from) {
  source = from;
  parent = from;
  root = from->root;
  if (root->errorWord != 0) errorWord = root->errorWord;
  base = wrappingAdd(from->base, from->position);
  through = source;
  throughPlain = typeid(*source) == typeid(ChunkStream);
  if (throughPlain && source->source != nullptr && source->packedFile == nullptr &&
      source->segmentedBuffer == nullptr && source->codec == nullptr) {
    through = source->through;
    throughPlain = source->throughPlain;
  }
  byteFile = throughPlain ? through->packedFile : nullptr;
  byteBuffer = throughPlain && byteFile == nullptr ? through->segmentedBuffer : nullptr;
}

TORVIX_INLINE int32_t ChunkStream::readDataSource(void* buffer, int32_t count) {
  if (packedFile != nullptr) return packedFile->read(buffer, 1, count);
  if (segmentedBuffer != nullptr) return segmentedBuffer->read(buffer, count);
  if (codec != nullptr) return codec->read(buffer, count);
  return 0;
}

TORVIX_INLINE int32_t ChunkStream::writeDataSource(const void* buffer, int32_t count) {
  if (packedFile != nullptr) return packedFile->write(buffer, 1, count);
  if (segmentedBuffer != nullptr) return segmentedBuffer->append(buffer, count);
  return 0;
}

TORVIX_INLINE int32_t ChunkStream::readPlain(void* buffer, int32_t count) {
  if (source == nullptr) return readDataSource(buffer, count);
  return throughPlain ? through->readDataSource(buffer, count) : through->read(buffer, count);
}

TORVIX_INLINE int32_t ChunkStream::writePlain(const void* buffer, int32_t count) {
  if (source == nullptr) return writeDataSource(buffer, count);
  return throughPlain ? through->writeDataSource(buffer, count) : through->write(buffer, count);
}

TORVIX_INLINE int32_t ChunkStream::transferIn(void* buffer, int32_t count) {
  if (selfPlain == 0) selfPlain = typeid(*this) == typeid(ChunkStream) ? 1 : 2;
  return selfPlain == 1 ? readPlain(buffer, count) : read(buffer, count);
}

TORVIX_INLINE int32_t ChunkStream::transferOut(const void* buffer, int32_t count) {
  if (selfPlain == 0) selfPlain = typeid(*this) == typeid(ChunkStream) ? 1 : 2;
  return selfPlain == 1 ? writePlain(buffer, count) : write(buffer, count);
}

int32_t ChunkStream::read(void* buffer, int32_t count) { return readPlain(buffer, count); }

int32_t ChunkStream::write(const void* buffer, int32_t count) { return writePlain(buffer, count); }

FourCC ChunkStream::peekTag() {
  if (tagCached != 0) return cachedTag;
  if (static_cast<int64_t>(position) + 4 > bound) return Tags::End;
  uint8_t bytes[4];
  storeLittleEndian(cachedTag, bytes);
  int32_t got = transferIn(bytes, 4);
  cachedTag = loadLittleEndian32(bytes);
  if (got < 4) return Tags::End;
  position += 4;
  tagCached = 1;
  return cachedTag;
}

FourCC ChunkStream::takeTag() {
  tagCached = 0;
  return cachedTag;
}

void ChunkStream::skipChunk() {
  tagCached = 0;
  int32_t word = 0;
  readInt32(&word);
  uint32_t length = static_cast<uint32_t>(word);
  if (length > static_cast<uint32_t>(bound)) length = static_cast<uint32_t>(bound);
  position = wrappingAdd(position, static_cast<int32_t>(length));
  uint8_t* scratch = new (std::nothrow) uint8_t[kPieceSize];
  if (scratch == nullptr) return;
  // Once the source delivers less than asked it has ended: the later pieces would only read nothing.
  bool ended = false;
  while (length > static_cast<uint32_t>(kPieceSize)) {
    if (transferIn(scratch, kPieceSize) != kPieceSize) {
      ended = true;
      break;
    }
    length -= kPieceSize;
  }
  if (!ended) transferIn(scratch, static_cast<int32_t>(length));
  delete[] scratch;
}

int32_t ChunkStream::readByteChecked(uint8_t* byte) {
  if (errorWord != 0) {
    *byte = 0;
    return 0;
  }
  if (position >= bound) {
    errorWord = 1;
    *byte = 0;
    return 0;
  }
  if (transferIn(byte, 1) != 1) {
    errorWord = -1;
    *byte = 0;
    return 0;
  }
  position += 1;
  return 1;
}

bool ChunkStream::readInt32(int32_t* value) {
  *value = 0;
  if (errorWord != 0) return false;
  int64_t left = static_cast<int64_t>(bound) - position;
  int32_t request = 4;
  if (left < 4) {
    errorWord = 1;
    if (left <= 0) return false;
    request = static_cast<int32_t>(left);
  }
  uint8_t bytes[4];
  int32_t got = transferIn(bytes, request);
  if (got != request) errorWord = -1;
  if (got > 0) position += got;
  if (got != 4) return false;
  *value = static_cast<int32_t>(loadLittleEndian32(bytes));
  return true;
}

int32_t ChunkStream::readBytesChecked(void* buffer, int32_t count) {
  uint8_t* out = static_cast<uint8_t*>(buffer);
  if (errorWord != 0) {
    if (count > 0) std::memset(out, 0, static_cast<size_t>(count));
    return 0;
  }
  int64_t left = static_cast<int64_t>(bound) - position;
  int32_t request = count;
  if (count > left) {
    errorWord = 1;
    request = left > 0 ? static_cast<int32_t>(left) : 0;
  }
  if (request <= 0) {
    errorWord = 1;
    if (count > 0) std::memset(out, 0, static_cast<size_t>(count));
    return 0;
  }
  int32_t got = transferIn(out, request);
  if (got != request) errorWord = -1;
  // A source never delivers more than asked; clamping keeps the zero-fill inside the buffer whatever it returns.
  if (got < 0) got = 0;
  if (got > request) got = request;
  position += got;
  if (got < count) std::memset(out + got, 0, static_cast<size_t>(count - got));
  return got;
}

int32_t ChunkStream::readString(char** text) {
  *text = nullptr;
  if (version == Versions::V0100) {
    char collected[kLegacyStringBuffer];
    int32_t length = 0;
    uint8_t byte = 0;
    readByte(&byte);
    while (byte != 0) {
      // Characters past the limit are consumed but not kept, so the stream still ends up behind the terminator.
      if (length < kMaxLegacyString) collected[length++] = static_cast<char>(byte);
      readByte(&byte);
    }
    if (length == 0) return 0;
    char* copy = static_cast<char*>(std::malloc(static_cast<size_t>(length) + 1));
    if (copy == nullptr) return 0;
    std::memcpy(copy, collected, static_cast<size_t>(length));
    copy[length] = 0;
    *text = copy;
    return length;
  }

  int32_t length = 0;
  readInt32(&length);
  // A negative length can only come from damaged data: nothing is allocated or read for it.
  if (length <= 0) return 0;
  // The length comes from the data. The block starts zeroed and is filled piece by piece until the stream runs
  // dry: the characters it cannot supply are the zeros already there, untouched, so a length far beyond the data
  // costs memory only for what really arrived (a single zero-filling read would touch the whole block).
  char* copy = static_cast<char*>(std::calloc(static_cast<size_t>(length) + 1, 1));
  if (copy == nullptr) return 0;
  for (int32_t done = 0; done < length;) {
    int32_t piece = length - done < kPieceSize ? length - done : kPieceSize;
    int32_t got = readBytes(copy + done, piece);
    done += piece;
    if (got < piece) break;
  }
  *text = copy;
  return length;
}

int32_t ChunkStream::writeInt32(int32_t value) {
  if (errorWord != 0 || root->errorWord != 0) return 0;
  uint8_t bytes[4];
  storeLittleEndian(static_cast<uint32_t>(value), bytes);
  int32_t accepted = transferOut(bytes, 4);
  if (accepted != 4) errorWord = -1;
  if (accepted < 0) accepted = 0;
  position += accepted;
  root->writeOffset = wrappingAdd(base, position);
  return accepted;
}

int32_t ChunkStream::writeBytes(const void* buffer, int32_t count) {
  if (count <= 0 || errorWord != 0 || root->errorWord != 0) return 0;
  const uint8_t* from = static_cast<const uint8_t*>(buffer);
  int32_t total = 0;
  int32_t offset = 0;
  int32_t fullPieces = count > kPieceSize ? (count - 1) / kPieceSize : 0;
  for (int32_t i = 0; i < fullPieces; ++i) {
    int32_t accepted = transferOut(from + offset, kPieceSize);
    if (accepted > 0) total += accepted;
    offset += kPieceSize;
    root->writeOffset = wrappingAdd(base, wrappingAdd(position, total));
  }
  int32_t accepted = transferOut(from + offset, count - offset);
  if (accepted > 0) total += accepted;
  if (total != count) errorWord = -1;
  position += total;
  root->writeOffset = wrappingAdd(base, position);
  return total;
}

int32_t ChunkStream::writeString(const char* text) {
  if (text == nullptr) return writeInt32(0);
  int32_t length = static_cast<int32_t>(std::strlen(text));
  return writeInt32(length) + writeBytes(text, length);
}
