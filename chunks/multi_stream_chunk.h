// MultiStreamChunk ("MSTR"): a transport that carries several chunk records at once, cut into interleaved blocks,
// so a reader can create each carried chunk as soon as its 13-byte record header has arrived and feed progressive
// chunks while data is still arriving. Owns nothing beyond the Chunk part; `sources` is not owned.
#pragma once

#include <cstdint>

#include "chunks/chunk.h"

class MultiStreamChunk : public Chunk {
 public:
  static constexpr int32_t kHeaderBytes = 13;
  static constexpr int32_t kPieceBytes = 500;

  MultiStreamChunk();

  bool readBody(ChunkStream* stream) override;
  int32_t bodySize() override { return 0; }
  bool writeBody(ChunkStream* stream) override;

  // The writer's configuration: the chain (through next) whose records it carries, and the greatest number of
  // sub-streams kept open at once.
  void setSources(Chunk* chain, int32_t maxActiveStreams);

 private:
  Chunk* sources = nullptr;
  int32_t maxActive = 1;
};
