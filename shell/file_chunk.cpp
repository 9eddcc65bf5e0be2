#include "shell/file_chunk.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "chunks/chunk_type_registry.h"
#include "shell/crc32.h"
#include "streams/chunk_stream.h"
#include "streams/reader_only.h"

namespace {

constexpr int32_t kReadPiece = 1 << 16;

Chunk* createFileChunk() { return new (std::nothrow) FileChunk; }

// Registered from static initialisation; the registry keeps registrations made before its own first use.
[[maybe_unused]] const bool registered = ChunkTypeRegistry::registerFactory(Tags::File, &createFileChunk);

}  // namespace

FileChunk::FileChunk(bool keepContents) : keep(keepContents) {
  setType(Tags::File);
  setPacking(1);
}

FileChunk::~FileChunk() {
  std::free(data);
  data = nullptr;
  size = 0;
  std::free(fileName);
  fileName = nullptr;
}

// The setup program keeps every member it reads: its reader-only build leaves the pieces out.
bool FileChunk::takesBodyPieces() const { return !kReaderOnly && !keep; }

void FileChunk::takeBodyPiece(ChunkStream* stream) {
  if (kReaderOnly) return;
  if (pieces != NoPieces || takeHeadOfPieces(stream)) takeHeldPieces(stream);
}

bool FileChunk::takeHeadOfPieces(ChunkStream* stream) {
  // The size field and the name are read as readBody reads them, once all their bytes are held: a length word
  // whose characters have not all arrived (a damaged one may claim more than ever will) waits, and so does the
  // zero-terminated legacy form; what has not been read by the body's turn is read whole then.
  if (stream->streamVersion() == Versions::V0100) return false;
  uint8_t words[8];
  if (stream->peekHeld(words, 8) != 8) return false;
  const int32_t length =
      static_cast<int32_t>(static_cast<uint32_t>(words[4]) | static_cast<uint32_t>(words[5]) << 8 |
                           static_cast<uint32_t>(words[6]) << 16 | static_cast<uint32_t>(words[7]) << 24);
  if (static_cast<int64_t>(stream->heldAhead()) < 8 + static_cast<int64_t>(length > 0 ? length : 0)) return false;
  readHead(stream);
  pieces = TakingPieces;
  if (keep && size >= 0) {
    // An empty member still gets a block, as readBody gives it one.
    const int32_t first = blockFor(0);
    data = static_cast<uint8_t*>(std::malloc(first > 0 ? static_cast<size_t>(first) : 1));
    if (data == nullptr) {
      memoryShort = true;
      pieces = PiecesStopped;
    }
  }
  return true;
}

void FileChunk::readHead(ChunkStream* stream) {
  pieces = NoPieces;
  std::free(data);
  data = nullptr;
  held = 0;
  crc = 0;
  std::free(fileName);
  fileName = nullptr;
  stream->readInt32(&size);
  stream->readString(&fileName);
  complete = false;
  memoryShort = false;
}

int32_t FileChunk::blockFor(int32_t count) const {
  int32_t capacity = size < kReadPiece ? size : kReadPiece;
  while (capacity < count) capacity = capacity > size / 2 ? size : capacity * 2;
  return capacity;
}

void FileChunk::takeHeldPieces(ChunkStream* stream) {
  // The contents as readBody reads them: up to the size field's count, as many as there are; a kept block that
  // cannot grow ends them where it is full, as it ends readBody's.
  while (pieces == TakingPieces && held < size) {
    int32_t ready = 0;
    const uint8_t* at = stream->peekHeldReady(&ready);
    if (ready <= 0) return;
    int32_t taken = ready < size - held ? ready : size - held;
    if (keep) {
      int32_t capacity = blockFor(held);
      if (held == capacity) {
        const int32_t grown = capacity > size / 2 ? size : capacity * 2;
        auto* bigger = static_cast<uint8_t*>(std::realloc(data, static_cast<size_t>(grown)));
        if (bigger == nullptr) {
          pieces = PiecesStopped;
          return;
        }
        data = bigger;
        capacity = grown;
      }
      if (taken > capacity - held) taken = capacity - held;
      std::memcpy(data + held, at, static_cast<size_t>(taken));
    }
    crc = Crc32::update(crc, at, static_cast<size_t>(taken));
    stream->skipReady(taken);
    held += taken;
  }
}

bool FileChunk::finishBodyPieces(ChunkStream* stream) {
  if (kReaderOnly || pieces == NoPieces) return readBody(stream);
  takeHeldPieces(stream);
  pieces = NoPieces;
  complete = !memoryShort && size >= 0 && held == size;
  // A member cut short keeps only what arrived.
  if (keep && !complete && held > 0 && held < blockFor(held)) {
    auto* fitted = static_cast<uint8_t*>(std::realloc(data, static_cast<size_t>(held)));
    if (fitted != nullptr) data = fitted;
  }
  return true;
}

bool FileChunk::readBody(ChunkStream* stream) {
  readHead(stream);
  if (size < 0) return true;
  if (!keep) {
    // Checked only: the pieces pass through one block of at most kReadPiece bytes and are counted and summed.
    int32_t capacity = size < kReadPiece ? size : kReadPiece;
    uint8_t* piece = static_cast<uint8_t*>(std::malloc(capacity > 0 ? static_cast<size_t>(capacity) : 1));
    if (piece == nullptr) {
      memoryShort = true;
      return true;
    }
    while (held < size) {
      int32_t wanted = size - held < capacity ? size - held : capacity;
      int32_t got = stream->readBytes(piece, wanted);
      if (got > 0) {
        crc = Crc32::update(crc, piece, static_cast<size_t>(got));
        held += got;
      }
      if (got < wanted) break;
    }
    std::free(piece);
    complete = held == size;
    return true;
  }
  // The size field comes from the data: the block grows with the bytes that really arrive (doubling, never past the
  // size field), so a claim far beyond the data costs no more than the data. An empty member still gets a block, so
  // a lookup can tell it from a missing one.
  int32_t capacity = size < kReadPiece ? size : kReadPiece;
  // Bytes the stream already holds are there for certain: the block takes them at once, without growing.
  if (stream->heldAhead() >= size) capacity = size;
  data = static_cast<uint8_t*>(std::malloc(capacity > 0 ? static_cast<size_t>(capacity) : 1));
  if (data == nullptr) {
    memoryShort = true;
    return true;
  }
  while (held < size) {
    if (held == capacity) {
      int32_t grown = capacity > size / 2 ? size : capacity * 2;
      auto* bigger = static_cast<uint8_t*>(std::realloc(data, static_cast<size_t>(grown)));
      if (bigger == nullptr) break;
      data = bigger;
      capacity = grown;
    }
    int32_t room = capacity - held;
    int32_t piece = room < kReadPiece ? room : kReadPiece;
    int32_t got = stream->readBytes(data + held, piece);
    if (got > 0) {
      crc = Crc32::update(crc, data + held, static_cast<size_t>(got));
      held += got;
    }
    if (got < piece) break;
  }
  complete = held == size;
  // A member cut short keeps only what arrived.
  if (!complete && held < capacity && held > 0) {
    auto* fitted = static_cast<uint8_t*>(std::realloc(data, static_cast<size_t>(held)));
    if (fitted != nullptr) data = fitted;
  }
  return true;
}

int32_t FileChunk::bodySize() {
  int32_t nameLength = fileName != nullptr ? static_cast<int32_t>(std::strlen(fileName)) : 0;
  return 8 + nameLength + (data != nullptr ? held : 0);
}

bool FileChunk::writeBody(ChunkStream* stream) {
  // The size written is that of the contents held (none for a member without contents or one that only checked
  // them, what arrived for one cut short), so the record's size field always matches the bytes behind it.
  int32_t count = data != nullptr ? held : 0;
  stream->writeInt32(count);
  stream->writeString(fileName);
  if (count > 0) stream->writeBytes(data, count);
  return true;
}

const uint8_t* FileChunk::contents(int32_t* outSize) const {
  if (outSize != nullptr) *outSize = heldSize();
  return data;
}

void FileChunk::releaseContents() {
  std::free(data);
  data = nullptr;
}

bool FileChunk::setName(const char* name) {
  char* copy = nullptr;
  if (name != nullptr) {
    size_t length = std::strlen(name);
    copy = static_cast<char*>(std::malloc(length + 1));
    if (copy == nullptr) return false;
    std::memcpy(copy, name, length + 1);
  }
  std::free(fileName);
  fileName = copy;
  return true;
}

bool FileChunk::setContents(const uint8_t* bytes, int32_t count) {
  if (count < 0 || (count > 0 && bytes == nullptr)) return false;
  uint8_t* copy = static_cast<uint8_t*>(std::malloc(count > 0 ? static_cast<size_t>(count) : 1));
  if (copy == nullptr) return false;
  if (count > 0) std::memcpy(copy, bytes, static_cast<size_t>(count));
  std::free(data);
  data = copy;
  size = count;
  held = count;
  crc = Crc32::of(copy, static_cast<size_t>(count));
  complete = true;
  return true;
}
