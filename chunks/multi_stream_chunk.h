// MultiStreamChunk ("MSTR"): a transport that carries several chunk records at once, cut into interleaved blocks,
// so a reader can create each carried chunk as soon as its 13-byte record header has arrived and feed progressive
// chunks while data is still arriving. Owns only the writer's index plan; `sources` is not owned. Used by the
// thread that loads or saves its document.
#pragma once

#include <cstdint>

#include "chunks/chunk.h"

class MultiStreamChunk : public Chunk {
 public:
  static constexpr int32_t kHeaderBytes = 13;
  static constexpr int32_t kPieceBytes = 500;

  MultiStreamChunk();
  ~MultiStreamChunk() override;

  bool readBody(ChunkStream* stream) override;
  int32_t bodySize() override { return 0; }
  bool writeBody(ChunkStream* stream) override;

  // The writer's configuration: the chain (through next) whose records it carries, as children of table index 0,
  // and the greatest number of sub-streams kept open at once (0 or less: all of them).
  void setSources(Chunk* chain, int32_t maxActiveStreams);

  // After writeBody: the table index a reader gives carried chunk j, counted from the multi-stream's own index
  // (1 for the first), or 0 when the reader makes no chunk for it; and how many indices reading the body takes in
  // all, deferred bodies included. The plan assumes carried chunks take their bodies whole (dataArrived false).
  int32_t carriedIndexOffset(int32_t j) const;
  int32_t indicesTaken() const { return plannedIndices; }

 private:
  Chunk* sources = nullptr;
  int32_t maxActive = 1;
  int32_t* plannedOffsets = nullptr;
  int32_t plannedCount = 0;
  int32_t plannedIndices = 0;
};
