// ChunkCodec: base of the codecs that pack chunk bodies, and itself the store codec, which passes bytes unchanged.
// A codec reads packed bytes from its source stream (not owned) and owns its own tables. Used by one thread.
#pragma once

#include <cstdint>

class ChunkStream;

class ChunkCodec {
 public:
  explicit ChunkCodec(ChunkStream* source) : source(source) {}
  virtual ~ChunkCodec() = default;
  ChunkCodec(const ChunkCodec&) = delete;
  ChunkCodec& operator=(const ChunkCodec&) = delete;

  // Packs `length` bytes into a new buffer allocated with malloc; the caller owns *outData and frees it with free().
  // False (with *outData null) when memory ran out or the codec cannot pack.
  virtual bool encode(int32_t length, const uint8_t* data, int32_t* outLength, uint8_t** outData);
  // Delivers up to `count` unpacked bytes; the store codec zero-fills what its source cannot deliver.
  virtual int32_t read(void* buffer, int32_t count);
  // The stream the packed bytes come from (the record's sub-stream for a record's body).
  ChunkStream* sourceStream() const { return source; }

 protected:
  ChunkStream* source;
};

using StoreCodec = ChunkCodec;
