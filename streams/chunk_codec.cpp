#include "streams/chunk_codec.h"

#include <cstdlib>
#include <cstring>

#include "streams/chunk_stream.h"

bool ChunkCodec::encode(int32_t length, const uint8_t* data, int32_t* outLength, uint8_t** outData) {
  *outData = nullptr;
  *outLength = 0;
  if (length < 0 || (length > 0 && data == nullptr)) return false;
  *outLength = length;
  // malloc(0) may legally return null, which would read as a failure: an empty body still gets a buffer.
  uint8_t* copy = static_cast<uint8_t*>(std::malloc(length > 0 ? static_cast<size_t>(length) : 1));
  if (copy == nullptr) return false;
  if (length > 0) std::memcpy(copy, data, static_cast<size_t>(length));
  *outData = copy;
  return true;
}

int32_t ChunkCodec::read(void* buffer, int32_t count) {
  if (source == nullptr) return 0;
  return source->readBytes(buffer, count);
}
