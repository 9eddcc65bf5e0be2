// MemberBodies: the bodies of the members an archive is created from, handed to the multi-stream writer, which
// carries all members at once: each member streamed from its file (InputMember) is read in pieces as its blocks are
// written (MemberBodyStream), the pieces of all members together about kHeldBytes. Members held in memory (standard
// input) are left to be staged. Owns the streams it opens; the members are the caller's. Used by one thread.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "chunks/body_source.h"

class InputMember;

class MemberBodies : public BodySource {
 public:
  static constexpr int64_t kHeldBytes = 4 << 20;
  static constexpr int32_t kLeastPiece = 4096;
  static constexpr int32_t kMostPiece = 1 << 16;

  explicit MemberBodies(const std::vector<InputMember*>& inputs);

  ChunkStream* openBody(Chunk* chunk, int32_t* size) override;
  void closeBody(ChunkStream* body) override;
  // How much of its file each body reads at a time: kHeldBytes shared by the members, within kLeastPiece and
  // kMostPiece.
  int32_t pieceSize() const { return pieceBytes; }

 private:
  std::unordered_map<const Chunk*, InputMember*> byChunk;
  int32_t pieceBytes = kMostPiece;
};
