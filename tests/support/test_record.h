// RecordSource: a record's body as a codec meets it in the tests: a reading root over a buffer that holds a length
// word and `stored` bytes, and the record's sub-stream bounded by that word (which may claim more than is stored).
// Owns its buffer and both streams. Header-only; one thread.
#pragma once

#include <cstdint>

#include "streams/chunk_stream.h"
#include "streams/segmented_buffer.h"
#include "tests/support/test_bytes.h"

namespace test_streams {

class RecordSource {
 public:
  RecordSource(const test_bytes::Bytes& stored, int32_t bound) {
    test_bytes::Bytes word = test_bytes::le32(static_cast<uint32_t>(bound));
    buffer.append(word.data(), 4);
    if (!stored.empty()) buffer.append(stored.data(), static_cast<int32_t>(stored.size()));
    root = new ChunkStream(&buffer, false);
    record = new ChunkStream(root);
  }
  // A record whose length word tells exactly the stored bytes.
  explicit RecordSource(const test_bytes::Bytes& stored) : RecordSource(stored, static_cast<int32_t>(stored.size())) {}
  ~RecordSource() {
    delete record;
    delete root;
  }
  RecordSource(const RecordSource&) = delete;
  RecordSource& operator=(const RecordSource&) = delete;

  // How far the root's source has been read.
  int32_t sourcePosition() const { return buffer.cursor(); }

  SegmentedBuffer buffer;
  ChunkStream* root;
  ChunkStream* record;  // a test may delete it early (and null it) to see what the root is handed
};

}  // namespace test_streams
