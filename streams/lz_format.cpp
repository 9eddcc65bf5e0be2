/*
 * Both encoding entry points forward to LzStreamEncoder::encode and return its result unchanged.
 */
#include "streams/lz_format.h"

#include "streams/lz_stream_encoder.h"

bool lzEncode(const uint8_t* data, size_t length, LzMode mode, LzBitSink& sink) {
  return LzStreamEncoder::encode(data, length, mode, kLzOptimalBlock, sink);
}

// A blockBytes of 0 yields false, with no bits put into the sink.
bool lzEncodeOptimalInBlocks(const uint8_t* data, size_t length, int32_t blockBytes, LzBitSink& sink) {
  return LzStreamEncoder::encode(data, length, LzMode::Optimal, blockBytes, sink);
}
