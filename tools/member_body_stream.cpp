/*
 * Delivers a body as one run of bytes: a head built in memory on the first read, then the
 * contents, refilled from the file whenever the held piece is used up. A running CRC follows the
 * contents handed over and goes to the member with the last byte. A failure is final, and later
 * reads give 0.
 */
#include "tools/member_body_stream.h"

#include <cstdlib>
#include <cstring>

#include "shell/crc32.h"
#include "tools/input_member.h"

// A piece size below 1 becomes 1, since a refill of 0 bytes would never move the read loop on.
MemberBodyStream::MemberBodyStream(InputMember* member, int32_t pieceBytes)
    : ChunkStream(static_cast<SegmentedBuffer*>(nullptr), false),
      member(member),
      pieceBytes(pieceBytes > 0 ? pieceBytes : 1) {}

MemberBodyStream::~MemberBodyStream() { std::free(piece); }

int32_t MemberBodyStream::read(void* buffer, int32_t count) {
  if (failed || count <= 0) return 0;
  if (!headWritten) {
    // In the writing stream's own forms, so the bytes are those of writeBody.
    ChunkStream writer(&head, true);
    writer.writeInt32(member->inputBytes());
    writer.writeString(member->name());
    headWritten = true;
    if (writer.error() != 0) failed = true;
  }
  uint8_t* out = static_cast<uint8_t*>(buffer);
  int32_t got = failed ? 0 : head.read(out, count);
  const int32_t size = member->inputBytes();
  while (!failed && got < count && (pieceUsed < pieceHeld || fileOffset < size)) {
    if (pieceUsed == pieceHeld) {
      if (piece == nullptr) piece = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(pieceBytes)));
      // The last piece is cut to what is left: 6 bytes in pieces of 4 are read as 4, then 2.
      int32_t want = size - fileOffset < pieceBytes ? size - fileOffset : pieceBytes;
      if (piece == nullptr || !member->readContents(fileOffset, piece, want)) {
        failed = true;
        break;
      }
      fileOffset += want;
      pieceHeld = want;
      pieceUsed = 0;
    }
    int32_t n = count - got < pieceHeld - pieceUsed ? count - got : pieceHeld - pieceUsed;
    std::memcpy(out + got, piece + pieceUsed, static_cast<size_t>(n));
    crc = Crc32::update(crc, piece + pieceUsed, static_cast<size_t>(n));
    pieceUsed += n;
    got += n;
    if (pieceUsed == pieceHeld && fileOffset == size) {
      std::free(piece);
      piece = nullptr;
      pieceHeld = pieceUsed = 0;
      // The whole contents went by: a second pass must have met the same bytes.
      if (!member->contentsPassed(crc)) failed = true;
    }
  }
  // A failure after some bytes were copied still reports 0, so none of them count as delivered.
  return failed ? 0 : got;
}
