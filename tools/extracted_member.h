// ExtractedMember: a member as instpack extract reads it. It keeps its contents (a FileChunk) and, carried by a
// multi-stream, takes its body in pieces as the blocks arrive (Chunk::takesBodyPieces), so the multi-stream's pages
// go round instead of holding every carried body until the last block. Read as a FileChunk reads it; used by the
// loading thread.
#pragma once

#include "shell/file_chunk.h"

class ExtractedMember : public FileChunk {
 public:
  ExtractedMember() : FileChunk(true) {}
  bool takesBodyPieces() const override { return true; }

  // The registry's factory for "BIN " while members are extracted.
  static Chunk* create();
};
