// FileChunk ("BIN "): one named file of an archive. Owns its name and its contents. Portable: used by the archive
// tool and by the installer. Body: size (4 bytes), the name in the stream's string form, the contents.
#pragma once

#include <cstdint>

#include "chunks/chunk.h"

class FileChunk : public Chunk {
 public:
  FileChunk();
  ~FileChunk() override;

  bool readBody(ChunkStream* stream) override;
  int32_t bodySize() override;
  bool writeBody(ChunkStream* stream) override;

  // The member's name; null when absent.
  const char* name() const { return fileName; }
  // The contents and their size; null (size 0) until read or set.
  const uint8_t* contents(int32_t* size) const;
  int32_t contentSize() const { return size; }
  // Whether the contents are all there: false when the body that was read ended before its size field's count of
  // bytes (the missing ones read as zeros), when the size field is negative, or when the contents could not be
  // allocated. True for contents that were set, and for a member whose body was never read.
  bool contentsComplete() const { return complete; }

  // Writing side: copies the name and the contents. False without memory (the chunk is left unchanged).
  bool setName(const char* name);
  bool setContents(const uint8_t* bytes, int32_t count);

 private:
  char* fileName = nullptr;
  int32_t size = 0;
  uint8_t* data = nullptr;
  bool complete = true;
};
