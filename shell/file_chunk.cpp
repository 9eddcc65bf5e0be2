#include "shell/file_chunk.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "chunks/chunk_type_registry.h"
#include "streams/chunk_stream.h"

namespace {

constexpr int32_t kReadPiece = 1 << 16;

Chunk* createFileChunk() { return new (std::nothrow) FileChunk; }

// Registered from static initialisation; the registry keeps registrations made before its own first use.
[[maybe_unused]] const bool registered = ChunkTypeRegistry::registerFactory(Tags::File, &createFileChunk);

}  // namespace

FileChunk::FileChunk() {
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

bool FileChunk::readBody(ChunkStream* stream) {
  std::free(data);
  data = nullptr;
  std::free(fileName);
  fileName = nullptr;
  stream->readInt32(&size);
  stream->readString(&fileName);
  if (size >= 0) {
    // An empty member still gets a block, so a lookup can tell it from a missing one. The block starts zeroed and
    // is filled piece by piece until the stream runs dry: the bytes it cannot supply are the zeros already there,
    // and a size field far beyond the data costs no more memory than the data that really came.
    data = static_cast<uint8_t*>(std::calloc(size > 0 ? static_cast<size_t>(size) : 1, 1));
    complete = data != nullptr;
    for (int32_t done = 0; data != nullptr && done < size;) {
      int32_t piece = size - done < kReadPiece ? size - done : kReadPiece;
      int32_t got = stream->readBytes(data + done, piece);
      done += piece;
      if (got < piece) {
        complete = false;
        break;
      }
    }
  } else {
    complete = false;
  }
  return true;
}

int32_t FileChunk::bodySize() {
  int32_t nameLength = fileName != nullptr ? static_cast<int32_t>(std::strlen(fileName)) : 0;
  return 8 + nameLength + (data != nullptr ? size : 0);
}

bool FileChunk::writeBody(ChunkStream* stream) {
  // Without contents (a size read from a damaged body that could not be allocated) the member is written empty, so
  // the record's size field always matches the bytes behind it.
  int32_t count = data != nullptr ? size : 0;
  stream->writeInt32(count);
  stream->writeString(fileName);
  if (count > 0) stream->writeBytes(data, count);
  return true;
}

const uint8_t* FileChunk::contents(int32_t* outSize) const {
  if (outSize != nullptr) *outSize = data != nullptr ? size : 0;
  return data;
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
  complete = true;
  return true;
}
