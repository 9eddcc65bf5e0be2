/*
 * Drains leftover bits and the block to the stream until a write falls short.
 */
#include "streams/lz_byte_sink.h"

#include "streams/chunk_stream.h"

bool LzByteSink::finish() {
  uint64_t counted = total;
  if (pending % 8 != 0) putBits(0, 8 - pending % 8);
  // putBits counted the padding too: 13 bits gain 3, and 16 goes back to 13.
  total = counted;
  while (pending > 0) {
    pending -= 8;
    block[used++] = static_cast<uint8_t>(bits >> pending);
    if (used == kBlock) flush();
  }
  flush();
  return ok;
}

void LzByteSink::flush() {
  if (ok && used > 0 && stream->writeBytes(block, used) != used) ok = false;
  used = 0;
}
