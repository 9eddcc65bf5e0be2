// FileChunk ("BIN "): one named file of an archive. Owns its name and its contents. Portable: used by the archive
// tool and by the installer. Body: size (4 bytes), the name in the stream's string form, the contents.
#pragma once

#include <cstdint>

#include "chunks/chunk.h"

class FileChunk : public Chunk {
 public:
  // A member that only checks its contents (keepContents false) reads its body through a small block it reuses: its
  // size, name, CRC-32, held count and completeness are those of a member that keeps them, but contents() is null.
  explicit FileChunk(bool keepContents = true);
  ~FileChunk() override;

  bool readBody(ChunkStream* stream) override;
  // A member can take a carried body in pieces (Chunk::takesBodyPieces): the size field and the name once they have
  // arrived whole, then the contents as they come, counted and summed where they lie (and, by a member that keeps
  // them, copied into a block that grows as readBody's does), so the carrier holds none of them. A member that only
  // checks does so; one that keeps its contents reads them at its turn unless a class of its own says otherwise.
  bool takesBodyPieces() const override;
  void takeBodyPiece(ChunkStream* stream) override;
  bool finishBodyPieces(ChunkStream* stream) override;
  int32_t bodySize() override;
  bool writeBody(ChunkStream* stream) override;

  // The member's name; null when absent.
  const char* name() const { return fileName; }
  // The contents held and their count; null (count 0) until read or set. For a member whose body ended early the
  // count is that of the bytes that arrived (fewer than contentSize()); nothing stands in for the missing ones.
  const uint8_t* contents(int32_t* size) const;
  // The size field: the number of content bytes the member claims.
  int32_t contentSize() const { return size; }
  // The number of content bytes that arrived (contentSize() when complete), kept when the contents are released;
  // for a member that only checks, the number that were read and checked (such a member has no contents).
  int32_t heldSize() const { return held; }
  // Whether the body's contents could not be read at all for want of memory (nothing of them held or checked).
  bool outOfMemory() const { return memoryShort; }
  // Whether the contents are all there: false when the body that was read ended before its size field's count of
  // bytes, when the size field is negative, or when the contents could not be allocated. True for contents that
  // were set, and for a member whose body was never read.
  bool contentsComplete() const { return complete; }
  // The CRC-32 (zip's) of the contents held.
  uint32_t contentCrc() const { return crc; }

  // Gives back the contents' memory once they are kept elsewhere: contents() is null from then on, while the size
  // field, heldSize(), the CRC-32 and completeness stay for judging the member. Its record is not written again.
  void releaseContents();

  // Writing side: copies the name and the contents. False without memory (the chunk is left unchanged).
  bool setName(const char* name);
  bool setContents(const uint8_t* bytes, int32_t count);

 private:
  char* fileName = nullptr;
  int32_t size = 0;
  int32_t held = 0;
  uint8_t* data = nullptr;
  uint32_t crc = 0;
  bool complete = true;
  bool keep = true;
  bool memoryShort = false;

  // A body taken in pieces: its size field and name go straight into the fields, and each piece's bytes are
  // counted, summed and (kept) copied there (the member stays the size it was: one byte more).
  bool takeHeadOfPieces(ChunkStream* stream);
  // Forgets what an earlier read left and reads the size field and the name.
  void readHead(ChunkStream* stream);
  void takeHeldPieces(ChunkStream* stream);
  // The block readBody would have for the first `count` contents bytes: the sizes its block grows through.
  int32_t blockFor(int32_t count) const;
  enum Pieces : uint8_t { NoPieces, TakingPieces, PiecesStopped };  // stopped: the block could not grow
  Pieces pieces = NoPieces;
};
