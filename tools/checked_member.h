// CheckedMember: an archive member that is only checked (a FileChunk that keeps no contents), as instpack verify
// reads them. When the default runner has more than one worker, reading an LZ-packed record copies its packed bytes
// and lets the load go on; the copies are decoded on the runner's other threads in batches of kBatchBytes while the
// load reads on, and decodePending() decodes what is left and waits for the rest. Each copy is read exactly as the
// record would have been read in place (its length, what arrived of it, the same streams over it), so the size,
// name, CRC-32, held count and completeness come out the same. Records of other packings, and every record with one
// worker, are read in place. The load runs on one thread; the workers touch only the members of their batch, whose
// fields are those of a member never read until decodePending() has returned.
#pragma once

#include <cstdint>

#include "shell/file_chunk.h"

class SegmentedBuffer;

class CheckedMember : public FileChunk {
 public:
  CheckedMember();
  // A member whose copy is still waiting leaves it undecoded; one being decoded waits for its batch.
  ~CheckedMember() override;

  bool readBody(ChunkStream* stream) override;

  // Decodes every copied body and waits for those being decoded: after it every member has read its body.
  static void decodePending();
  // The registry's factory for "BIN " while members are only checked.
  static Chunk* create();

  // Copies waiting past this many bytes go to the workers as one batch, once the batch before has ended.
  static constexpr int64_t kBatchBytes = 2 << 20;
  // Other sizes for loads of small archives that should still make batches and copies (tests, fuzzing): the batch
  // size and the smallest packed body copied; 0 or less restores kBatchBytes and kSmallestCopy.
  static void setSizes(int64_t batchBytes, int32_t smallestCopy);
  // A record of more packed bytes than this is read in place (its copy would be held whole), and so is one of fewer
  // than kSmallestCopy (decoding it costs less than handing it over).
  static constexpr int32_t kLargestCopy = 64 << 20;
  static constexpr int32_t kSmallestCopy = 512;

 private:
  static void decodeJob(void* context, int32_t index, int32_t worker);
  // Waits for the batch on the workers, if any.
  static void finishBatch();
  // The waiting copies become the batch to decode (with no batch running), largest first.
  static void takeWaiting();
  // The batch's members are the loading thread's again (its jobs have all run).
  static void endBatch();
  void decodeCopy();
  // Lets go of a copy not yet decoded (waiting for its batch to end when it is being decoded).
  void forgetCopy();

  SegmentedBuffer* copy = nullptr;  // the record from its length word on, as it arrived
  int32_t headBytes = 0;            // the bytes of the record before its body (parent index and packing byte)
  int64_t held = 0;                 // the memory the copy takes, as counted against the batch size
  bool inBatch = false;             // in the batch being decoded (set and read by the loading thread only)
};
