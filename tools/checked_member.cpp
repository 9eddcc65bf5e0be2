#include "tools/checked_member.h"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <typeinfo>

#include "streams/chunk_codec.h"
#include "streams/chunk_stream.h"
#include "streams/job_runner.h"
#include "streams/lz_codec.h"
#include "streams/segmented_buffer.h"

namespace {

// Members whose copies wait for a batch, and the memory those copies take. Touched only by the loading thread.
struct MemberList {
  CheckedMember** items = nullptr;
  int32_t count = 0;
  int32_t capacity = 0;

  // Room for one more entry; false without memory.
  bool roomForOneMore() {
    if (count < capacity) return true;
    int32_t wanted = capacity == 0 ? 64 : capacity * 2;
    auto* grown = static_cast<CheckedMember**>(std::realloc(items, sizeof(CheckedMember*) * wanted));
    if (grown == nullptr) return false;
    items = grown;
    capacity = wanted;
    return true;
  }
  bool remove(const CheckedMember* member) {
    for (int32_t i = 0; i < count; ++i) {
      if (items[i] != member) continue;
      items[i] = items[--count];
      return true;
    }
    return false;
  }
};

MemberList waiting;
int64_t waitingBytes = 0;
int64_t batchBytes = CheckedMember::kBatchBytes;
int32_t smallestCopy = CheckedMember::kSmallestCopy;
// The batch on the workers: its jobs read this list, which the loading thread leaves alone until the batch ends.
MemberList decoding;
bool batchRunning = false;

// The record bytes before a body: a parent index and a packing byte. A copy carries as many (their values are not
// read again), so that the body starts where it did.
constexpr int32_t kLargestHead = 16;

}  // namespace

CheckedMember::CheckedMember() : FileChunk(false) {}

CheckedMember::~CheckedMember() { forgetCopy(); }

void CheckedMember::forgetCopy() {
  // A member of the running batch waits for it: its job gives the copy back, and until then `copy` is the job's.
  if (inBatch) finishBatch();
  if (copy == nullptr) return;
  if (waiting.remove(this)) waitingBytes -= held;
  delete copy;
  copy = nullptr;
}

void CheckedMember::setSizes(int64_t batch, int32_t smallest) {
  batchBytes = batch > 0 ? batch : kBatchBytes;
  smallestCopy = smallest > 0 ? smallest : kSmallestCopy;
}

Chunk* CheckedMember::create() { return new (std::nothrow) CheckedMember; }

bool CheckedMember::readBody(ChunkStream* stream) {
  // Only the body stream of a record's LZ packing, untouched, with its record read up to the body and good: the
  // record is then the length-bounded stream the packed bytes come from, and nothing else reads it.
  forgetCopy();
  ChunkCodec* codec = stream->streamCodec();
  ChunkStream* record = codec != nullptr ? codec->sourceStream() : nullptr;
  if (JobRunner::standard().workers() < 2 || record == nullptr || typeid(*codec) != typeid(LzCodec) ||
      stream->streamPosition() != 0 || record->error() != 0) {
    return FileChunk::readBody(stream);
  }
  const int32_t head = record->streamPosition();
  const int32_t body = record->remaining();
  if (head < 0 || head > kLargestHead || body < smallestCopy || body > kLargestCopy) {
    return FileChunk::readBody(stream);
  }

  // All the memory first, so that a copy once begun always completes; without it the record is read in place.
  auto* buffer = new (std::nothrow) SegmentedBuffer;
  if (buffer == nullptr || !buffer->reserve(4 + head + body) || !waiting.roomForOneMore()) {
    delete buffer;
    return FileChunk::readBody(stream);
  }
  const uint32_t length = static_cast<uint32_t>(record->streamBound());
  const uint8_t lengthWord[4] = {static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8),
                                 static_cast<uint8_t>(length >> 16), static_cast<uint8_t>(length >> 24)};
  const uint8_t zeros[kLargestHead] = {};
  buffer->append(lengthWord, 4);
  buffer->append(zeros, head);
  // What arrives of the packed bytes: those the source holds ready, taken in place, the rest read through the
  // record; a source that comes up short ends the copy where the bytes ended (and leaves the record's error word
  // as reading them in place would have left it).
  int32_t left = body;
  while (left > 0) {
    int32_t ready = 0;
    const uint8_t* at = record->peekReady(&ready);
    if (ready > 0) {
      int32_t taken = ready < left ? ready : left;
      buffer->append(at, taken);
      record->skipReady(taken);
      left -= taken;
      continue;
    }
    uint8_t piece[4096];
    int32_t wanted = left < static_cast<int32_t>(sizeof piece) ? left : static_cast<int32_t>(sizeof piece);
    int32_t got = record->readBytes(piece, wanted);
    if (got > 0) buffer->append(piece, got);
    if (got < wanted) break;
    left -= got;
  }
  copy = buffer;
  headBytes = head;
  // What the copy takes from the heap: its segment (at least the buffer's smallest) and the buffer's own record.
  held = static_cast<int64_t>(4 + head + body < SegmentedBuffer::kMinimumSegment ? SegmentedBuffer::kMinimumSegment
                                                                                 : 4 + head + body) +
         static_cast<int64_t>(sizeof(SegmentedBuffer) + sizeof(SegmentedBuffer::Segment));
  waiting.items[waiting.count++] = this;
  waitingBytes += held;
  if (waitingBytes < batchBytes) return true;
  // The next batch: the one before has had a batch's reading to run, so this seldom waits.
  finishBatch();
  takeWaiting();
  batchRunning = true;
  JobRunner::standard().start(decoding.count, &CheckedMember::decodeJob, nullptr);
  return true;
}

void CheckedMember::decodeCopy() {
  {
    // The record over its copy as the load met it: the length word bounds it, the head is passed, and the body is
    // read through an LZ packing stream over it, as Chunk::readRecord reads it.
    ChunkStream root(copy, false);
    ChunkStream record(&root);
    uint8_t head[kLargestHead];
    if (headBytes > 0) record.readBytes(head, headBytes);
    ChunkStream body(&record, static_cast<int8_t>(1));
    FileChunk::readBody(&body);
  }
  delete copy;
  copy = nullptr;
}

void CheckedMember::decodeJob(void*, int32_t index, int32_t) { decoding.items[index]->decodeCopy(); }

void CheckedMember::takeWaiting() {
  std::swap(waiting, decoding);
  waitingBytes = 0;
  for (int32_t i = 0; i < decoding.count; ++i) decoding.items[i]->inBatch = true;
  // The largest copies first, so that the last jobs to start are short ones and the workers end together.
  std::sort(decoding.items, decoding.items + decoding.count,
            [](const CheckedMember* a, const CheckedMember* b) { return a->copy->size() > b->copy->size(); });
}

void CheckedMember::finishBatch() {
  if (!batchRunning) return;
  JobRunner::standard().finish();
  batchRunning = false;
  endBatch();
}

void CheckedMember::endBatch() {
  for (int32_t i = 0; i < decoding.count; ++i) decoding.items[i]->inBatch = false;
  decoding.count = 0;
}

void CheckedMember::decodePending() {
  finishBatch();
  if (waiting.count == 0) return;
  takeWaiting();
  JobRunner::standard().run(decoding.count, &CheckedMember::decodeJob, nullptr);
  endBatch();
}
