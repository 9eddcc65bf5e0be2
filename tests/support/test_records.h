// Record builders for the chunk tests: a test chunk's body, the current and the legacy framings, sections, the
// multi-stream's blocks, and what a chunk writes. Byte helpers come from test_bytes.h. Header-only; no
// state, any thread.
#pragma once

#include <cstdint>
#include <vector>

#include "chunks/chunk.h"
#include "streams/chunk_stream.h"
#include "streams/four_cc.h"
#include "streams/segmented_buffer.h"
#include "tests/support/test_bytes.h"

namespace test_records {

using test_bytes::Bytes;

// A test chunk's body: a length word and the payload.
inline Bytes bodyOf(const Bytes& payload) {
  Bytes body;
  test_bytes::put32(body, static_cast<uint32_t>(payload.size()));
  test_bytes::putBytes(body, payload);
  return body;
}

// A current-framing record: tag, length (5 + the body's), parent index, packing byte, body.
inline Bytes record(FourCC tag, int32_t parentIndex, uint8_t packingByte, const Bytes& body) {
  Bytes out;
  test_bytes::put32(out, tag);
  test_bytes::put32(out, static_cast<uint32_t>(5 + body.size()));
  test_bytes::put32(out, static_cast<uint32_t>(parentIndex));
  out.push_back(packingByte);
  test_bytes::putBytes(out, body);
  return out;
}

inline Bytes endTag() { return test_bytes::le32(Tags::End); }

// Legacy records one after the other, closed by "END " unless `endTag` is false.
inline Bytes section(const std::vector<Bytes>& records, bool endTag = true) {
  Bytes out;
  for (const Bytes& r : records) test_bytes::putBytes(out, r);
  if (endTag) test_bytes::put32(out, Tags::End);
  return out;
}

// A "0100" record: tag, length, body.
inline Bytes legacyRecord(FourCC tag, const Bytes& body) {
  Bytes out;
  test_bytes::put32(out, tag);
  test_bytes::put32(out, static_cast<uint32_t>(body.size()));
  test_bytes::putBytes(out, body);
  return out;
}

// A "0200" record: the "0100" record, then the attachments section and the children section, each behind its
// length.
inline Bytes legacyRecord(FourCC tag, const Bytes& body, const Bytes& attachmentSection, const Bytes& childSection) {
  Bytes out = legacyRecord(tag, body);
  test_bytes::put32(out, static_cast<uint32_t>(attachmentSection.size()));
  test_bytes::putBytes(out, attachmentSection);
  test_bytes::put32(out, static_cast<uint32_t>(childSection.size()));
  test_bytes::putBytes(out, childSection);
  return out;
}

// Appends a multi-stream block: the sub-stream's number, the length, the bytes.
inline void block(Bytes& body, int32_t stream, const Bytes& bytes) {
  test_bytes::put32(body, static_cast<uint32_t>(stream));
  test_bytes::put32(body, static_cast<uint32_t>(bytes.size()));
  test_bytes::putBytes(body, bytes);
}

// Appends a sub-stream's end marker: its number and a length of 0.
inline void endMarker(Bytes& body, int32_t stream) {
  test_bytes::put32(body, static_cast<uint32_t>(stream));
  test_bytes::put32(body, 0);
}

// A multi-stream body carrying whole records, record j in one block of sub-stream j, then the end markers.
inline Bytes multiStreamBody(const std::vector<Bytes>& carried) {
  Bytes body;
  test_bytes::put32(body, static_cast<uint32_t>(carried.size()));
  for (size_t j = 0; j < carried.size(); ++j) block(body, static_cast<int32_t>(j), carried[j]);
  for (size_t j = 0; j < carried.size(); ++j) endMarker(body, static_cast<int32_t>(j));
  return body;
}

// `first` and the chunks after it in its list.
inline std::vector<Chunk*> listOf(Chunk* first) {
  std::vector<Chunk*> out;
  for (Chunk* chunk = first; chunk != nullptr; chunk = chunk->nextSibling()) out.push_back(chunk);
  return out;
}

// What `write` (a callable taking a writing ChunkStream* and returning its success) puts through a writing root
// over a fresh buffer; the success lands in *ok when ok is given.
template <typename Write>
Bytes bytesWrittenBy(Write write, bool* ok = nullptr) {
  SegmentedBuffer out;
  bool result;
  {
    ChunkStream writer(&out, true);
    result = write(&writer);
  }
  if (ok != nullptr) *ok = result;
  return test_bytes::drain(out);
}

// The chunk's body as its writeBody writes it.
inline Bytes bodyBytes(Chunk& chunk, bool* ok = nullptr) {
  return bytesWrittenBy([&](ChunkStream* stream) { return chunk.writeBody(stream); }, ok);
}

// The chunk's whole record as writeRecord writes it.
inline Bytes recordBytes(Chunk& chunk, int32_t parentIndex, int32_t asAttachment, bool* ok = nullptr) {
  return bytesWrittenBy([&](ChunkStream* stream) { return chunk.writeRecord(stream, parentIndex, asAttachment); },
                        ok);
}

}  // namespace test_records
