// MemberBodyStream: a reading stream over the body of a member being created, the bytes its InputMember's writeBody
// writes (size, name, contents), with the contents read from the member's file a piece at a time as they are asked
// for: a writer that carries many members at once holds one piece of each under way. Owns its piece, which goes
// once the contents have all been handed over; the member is the caller's. Used by one thread.
#pragma once

#include <cstdint>

#include "streams/chunk_stream.h"
#include "streams/segmented_buffer.h"

class InputMember;

class MemberBodyStream : public ChunkStream {
 public:
  // `pieceBytes` (1 or more): how much of the file each read takes.
  MemberBodyStream(InputMember* member, int32_t pieceBytes);
  ~MemberBodyStream() override;

  // Fewer bytes than asked (the stream's error word then says so) past the body's end, when the file cannot be read
  // or has changed (the member's problem() tells which), or when the piece cannot be allocated.
  int32_t read(void* buffer, int32_t count) override;

 private:
  InputMember* member;
  SegmentedBuffer head;  // the size and the name
  bool headWritten = false;
  uint8_t* piece = nullptr;
  int32_t pieceBytes;
  int32_t pieceHeld = 0;
  int32_t pieceUsed = 0;
  int32_t fileOffset = 0;  // contents read from the file
  uint32_t crc = 0;        // of the contents handed over
  bool failed = false;
};
