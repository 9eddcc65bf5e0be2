/*
 * Looks up the member behind a chunk and opens a stream over its body, with one piece size worked
 * out at construction.
 */
#include "tools/member_bodies.h"

#include <algorithm>
#include <new>

#include "tools/input_member.h"
#include "tools/member_body_stream.h"

MemberBodies::MemberBodies(const std::vector<InputMember*>& inputs) {
  for (InputMember* input : inputs) byChunk[input] = input;
  // Without members the division would be by zero. For 300 members the share is 4194304 / 300 =
  // 13981 bytes.
  int64_t share = inputs.empty() ? kMostPiece : kHeldBytes / static_cast<int64_t>(inputs.size());
  pieceBytes = static_cast<int32_t>(std::min<int64_t>(kMostPiece, std::max<int64_t>(kLeastPiece, share)));
}

ChunkStream* MemberBodies::openBody(Chunk* chunk, int32_t* size) {
  auto found = byChunk.find(chunk);
  if (found == byChunk.end()) return nullptr;
  MemberBodyStream* body = new (std::nothrow) MemberBodyStream(found->second, pieceBytes);
  if (body != nullptr) *size = found->second->bodySize();
  return body;
}

void MemberBodies::closeBody(ChunkStream* body) { delete body; }
