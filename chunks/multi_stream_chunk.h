// MultiStreamChunk ("MSTR"): a transport that carries several chunk records at once, cut into interleaved blocks,
// so a reader can create each carried chunk as soon as its 13-byte record header has arrived and feed progressive
// chunks while data is still arriving. Owns only the writer's index plan; `sources` and the body source are not
// owned. Used by the thread that loads or saves its document.
#pragma once

#include <cstdint>
#include <cstdio>

#include "chunks/chunk.h"

class BodySource;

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
  // Where the writer takes the carried bodies from, piece by piece as the blocks need them (null, the default: each
  // body is staged whole through its writeBody before the blocks are written).
  void setBodySource(BodySource* source) { bodies = source; }

  // A file (the caller's, open for update) where a packed body waits until its length, which the record gives
  // before it, is known: the body is then packed once. Without one (the default) it is packed twice. Its earlier
  // contents do not matter; the writer leaves the file as it is after the record.
  void setSpool(std::FILE* file) { spool = file; }

  // Writes this chunk's whole record, byte for byte what Chunk::writeRecord (stream, parentIndex, asAttachment,
  // lzMode, false) writes, without holding the body: the blocks go through the packer as they are made and the
  // packed bytes out as they come. The length word comes before the body: a packed body goes to the spool and is
  // copied behind the record header, or without a spool is made twice, once to measure it and once to write it. A
  // body that packing does not make smaller is made once more and written stored. The carried bodies are read in
  // each pass. Holds the staged bodies, about one packing block and what the body source holds. Word run-length
  // packing needs the whole body: for it, this is Chunk::writeRecord. False as writeRecord, when the spool cannot
  // be written or read back, and when a carried body does not come back the same in a later pass.
  bool writeStreamedRecord(ChunkStream* stream, int32_t parentIndex, bool asAttachment, LzMode lzMode);

  // After writeBody: the table index a reader gives carried chunk j, counted from the multi-stream's own index
  // (1 for the first), or 0 when the reader makes no chunk for it; and how many indices reading the body takes in
  // all, deferred bodies included. The plan assumes carried chunks take their bodies whole (dataArrived false).
  int32_t carriedIndexOffset(int32_t j) const;
  int32_t indicesTaken() const { return plannedIndices; }

 private:
  // The body (count and blocks) into `stream`; the index plan is made on the way.
  bool writeCarried(ChunkStream* stream);
  // The body through the LZ encoder into `sink`: *length is the body's byte count.
  bool packCarried(LzMode lzMode, FourCC version, LzBitSink& sink, int64_t* length);

  Chunk* sources = nullptr;
  BodySource* bodies = nullptr;
  std::FILE* spool = nullptr;
  int32_t maxActive = 1;
  int32_t* plannedOffsets = nullptr;
  int32_t plannedCount = 0;
  int32_t plannedIndices = 0;
};
