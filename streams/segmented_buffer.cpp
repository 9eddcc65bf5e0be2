#include "streams/segmented_buffer.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Serials number the segments of every buffer in the process. Not atomic: buffers create segments from one thread
// at a time.
int32_t nextSerial = 0;

// A segment's record and its bytes are one block: a segment of a few bytes costs one allocation, not two. A lent
// segment goes back to its lender.
void freeSegment(SegmentedBuffer::Segment* segment) {
  if (segment->lender != nullptr) {
    segment->lender->giveBack(segment);
    return;
  }
  segment->~Segment();
  std::free(segment);
}

}  // namespace

int32_t SegmentedBuffer::segmentCounter() { return nextSerial; }

int32_t SegmentedBuffer::takeSerial() { return nextSerial++; }

SegmentedBuffer::~SegmentedBuffer() { release(); }

SegmentedBuffer::Segment* SegmentedBuffer::newSegment(int32_t capacity) {
  // A segment always gets at least one byte of storage.
  size_t bytes = capacity > 0 ? static_cast<size_t>(capacity) : 1;
  void* block = std::malloc(sizeof(Segment) + bytes);
  if (block == nullptr) return nullptr;
  Segment* segment = new (block) Segment;
  segment->capacity = capacity;
  segment->serial = takeSerial();
  segment->data = reinterpret_cast<uint8_t*>(segment + 1);
  return segment;
}

int32_t SegmentedBuffer::append(const void* bytes, int32_t count) {
  if (count <= 0 || bytes == nullptr) return 0;
  const uint8_t* from = static_cast<const uint8_t*>(bytes);
  int32_t rest = count;
  if (tail != nullptr && tail->capacity > tail->used) {
    int32_t room = tail->capacity - tail->used;
    int32_t taken = rest < room ? rest : room;
    std::memcpy(tail->data + tail->used, from, static_cast<size_t>(taken));
    tail->used += taken;
    total += taken;
    from += taken;
    rest -= taken;
  }
  if (rest == 0) return count;

  int32_t capacity = rest > kMinimumSegment ? rest : kMinimumSegment;
  if (growing) capacity = rest > total ? rest : total;
  Segment* segment = newSegment(capacity);
  if (segment == nullptr) return 0;
  std::memcpy(segment->data, from, static_cast<size_t>(rest));
  segment->used = rest;
  total += rest;
  link(segment);
  return count;
}

bool SegmentedBuffer::reserve(int32_t count) {
  if (count <= 0 || (tail != nullptr && tail->capacity - tail->used >= count)) return true;
  Segment* segment = newSegment(count > kMinimumSegment ? count : kMinimumSegment);
  if (segment == nullptr) return false;
  // An empty segment behind the tail: reads pass it like a segment they have read to its end.
  link(segment);
  return true;
}

void SegmentedBuffer::link(Segment* segment) {
  if (tail != nullptr) {
    segment->start = tail->start + tail->used;
    tail->next = segment;
  } else {
    segment->start = 0;
    head = segment;
  }
  tail = segment;
}

int32_t SegmentedBuffer::readAcross(void* buffer, int32_t count) {
  if (buffer == nullptr) return 0;
  if (current == nullptr) {
    current = head;
    if (current == nullptr) return 0;
  }
  // The segments the cursor left during earlier reads are released only now, so that a reader never frees the
  // segment a writer sharing this buffer is still appending to.
  while (head != current) {
    Segment* done = head;
    head = head->next;
    freeSegment(done);
  }
  while (current->start + current->used < readCursor) {
    if (current->next == nullptr) return 0;
    current = current->next;
  }

  uint8_t* to = static_cast<uint8_t*>(buffer);
  int32_t copied = 0;
  while (copied < count) {
    int32_t end = current->start + current->used;
    if (end <= readCursor) {
      if (current->next == nullptr) break;
      current = current->next;
      continue;
    }
    int32_t available = end - readCursor;
    int32_t wanted = count - copied;
    int32_t taken = wanted < available ? wanted : available;
    const uint8_t* from = current->data + (readCursor - current->start);
    if (taken == 1) {
      to[copied] = *from;
    } else {
      std::memcpy(to + copied, from, static_cast<size_t>(taken));
    }
    copied += taken;
    readCursor += taken;
  }
  return copied;
}

void SegmentedBuffer::releaseRead() {
  if (current == nullptr) current = head;
  while (current != nullptr && current->next != nullptr && current->start + current->used <= readCursor) {
    current = current->next;
  }
  while (head != current) {
    Segment* done = head;
    head = head->next;
    freeSegment(done);
  }
}

int32_t SegmentedBuffer::peek(void* buffer, int32_t count) const {
  uint8_t* to = static_cast<uint8_t*>(buffer);
  int32_t copied = 0;
  int32_t at = readCursor;
  for (const Segment* segment = current != nullptr ? current : head; segment != nullptr && copied < count;
       segment = segment->next) {
    int32_t end = segment->start + segment->used;
    if (end <= at) continue;
    int32_t taken = count - copied < end - at ? count - copied : end - at;
    std::memcpy(to + copied, segment->data + (at - segment->start), static_cast<size_t>(taken));
    copied += taken;
    at += taken;
  }
  return copied;
}

bool SegmentedBuffer::compact() {
  if (head == nullptr || head->used == total) return true;
  Segment* segment = newSegment(total);
  if (segment == nullptr) return false;
  segment->used = read(segment->data, total);
  release();
  total = segment->used;
  head = current = tail = segment;
  readCursor = 0;
  return true;
}

bool SegmentedBuffer::copyOut(void* destination) {
  if (!compact()) {
    release();
    return false;
  }
  if (head != nullptr && total > 0) std::memcpy(destination, head->data, static_cast<size_t>(total));
  release();
  return true;
}

bool SegmentedBuffer::release() {
  while (head != nullptr) {
    Segment* next = head->next;
    freeSegment(head);
    head = next;
  }
  current = nullptr;
  tail = nullptr;
  total = 0;
  readCursor = 0;
  return true;
}
