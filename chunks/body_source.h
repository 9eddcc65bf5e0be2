// BodySource: hands a writer the bodies of chunks piece by piece, for writers that carry many bodies at once and
// should not hold them all (MultiStreamChunk). The source owns the streams it opens. Used by the writing thread.
#pragma once

#include <cstdint>

class Chunk;
class ChunkStream;

class BodySource {
 public:
  virtual ~BodySource() = default;

  // A reading stream at the first byte of `chunk`'s body that delivers exactly the bytes its writeBody would write,
  // and their count in *size; it reads what it delivers only as it is asked for. Null for a chunk the source does
  // not know: its body is then staged through writeBody. A writer may open a body again after closing it, for a
  // second pass, and must then be given the same bytes (a stream that cannot give them sets its error word).
  virtual ChunkStream* openBody(Chunk* chunk, int32_t* size) = 0;
  // Ends a stream openBody gave, whether or not it was read to its end.
  virtual void closeBody(ChunkStream* body) = 0;
};
