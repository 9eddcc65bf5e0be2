// SegmentedBuffer: a growable in-memory byte buffer made of segments. Appends fill the last segment before a new one
// (at least 1024 bytes, or in the growing form sized by what the buffer has received) is made; reads are
// destructive and release the segments the cursor has left behind. Owns its segments. Used by one thread at a time;
// the process-wide segment counter is not protected.
#pragma once

#include <cstdint>
#include <cstring>

class SegmentedBuffer {
 public:
  class Lender;
  struct Segment {
    int32_t start = 0;
    int32_t capacity = 0;
    int32_t used = 0;
    int32_t serial = 0;
    uint8_t* data = nullptr;
    Segment* next = nullptr;
    // Null for a segment the buffer allocated (record and bytes one block); else the owner of a lent segment's
    // record and bytes, which gets it back instead of a free.
    Lender* lender = nullptr;
  };
  // Lends segments whose bytes stay its own: the buffer reads them like its own and gives each back, once, when it
  // would free it. The lender must outlive the segments it lent.
  class Lender {
   public:
    virtual void giveBack(Segment* segment) = 0;

   protected:
    ~Lender() = default;
  };

  static constexpr int32_t kMinimumSegment = 1024;

  SegmentedBuffer() = default;
  // The growing form, for staging bytes whose amount nobody knows in advance: a new segment holds the append's
  // rest, or as many bytes as the buffer has received so far when that is more. Memory follows what arrived (one
  // byte received, one byte held), a long stream takes few segments (each about as large as all before it), and
  // a reader that leaves a segment gives back a block large enough for the heap to use again.
  struct Growing {};
  explicit SegmentedBuffer(Growing) : growing(true) {}
  virtual ~SegmentedBuffer();
  SegmentedBuffer(const SegmentedBuffer&) = delete;
  SegmentedBuffer& operator=(const SegmentedBuffer&) = delete;

  // Returns the count, or 0 when a new segment could not be allocated (bytes already put into the old tail stay).
  int32_t append(const void* bytes, int32_t count);
  // Makes room for `count` more bytes in the tail segment now, allocating a segment of at least that much when the
  // tail has less room, so that appends of that many bytes in all copy into one segment and cannot run out of
  // memory. False without memory (the buffer unchanged); true for a count of 0 or less.
  bool reserve(int32_t count);
  // Puts a lent segment (data, used and lender set; capacity equal to used) behind the held bytes, without a copy:
  // its bytes follow them as appended bytes would. Appends after it go into a segment of the buffer's own.
  void appendLent(Segment* segment) {
    segment->next = nullptr;
    segment->serial = takeSerial();
    link(segment);
    total += segment->used;
  }
  // Copies up to `count` bytes from the cursor on; returns the number copied.
  int32_t read(void* buffer, int32_t count) {
    // Reads inside the first held segment (streams read a byte or a word at a time) need none of the walking.
    if (current != nullptr && current == head && buffer != nullptr && count > 0) {
      int32_t offset = readCursor - current->start;
      if (offset >= 0 && count <= current->used - offset) {
        if (count == 1) {
          *static_cast<uint8_t*>(buffer) = current->data[offset];
        } else {
          std::memcpy(buffer, current->data + offset, static_cast<size_t>(count));
        }
        readCursor += count;
        return count;
      }
    }
    return readAcross(buffer, count);
  }
  // Bytes that read() can take from the first held segment without walking (0 when the cursor is not there).
  int32_t readyInFirst() const {
    if (current == nullptr || current != head) return 0;
    int32_t offset = readCursor - current->start;
    return offset >= 0 && offset < current->used ? current->used - offset : 0;
  }
  // The readyInFirst() bytes, in order (only while that is above 0); skipInFirst(n), n up to readyInFirst(),
  // consumes n of them as read() would.
  const uint8_t* readyDataInFirst() const { return current->data + (readCursor - current->start); }
  void skipInFirst(int32_t n) { readCursor += n; }
  // Releases the segments the cursor has read to their end that have another behind them (no writer appends to
  // those), as the next read would: the next unread byte, when there is one, then lies in the first held segment.
  void releaseRead();
  // Copies up to `count` bytes from the cursor on without consuming them; returns the number copied.
  int32_t peek(void* buffer, int32_t count) const;
  int32_t size() const { return total; }
  int32_t cursor() const { return readCursor; }
  // Puts the unread bytes into one segment (cursor back at 0). False when that segment cannot be allocated.
  bool compact();
  // Compacts, copies the unread bytes (size() of them, asked for before the call) into `destination` and releases
  // the buffer. False when compaction failed; the buffer is released either way.
  bool copyOut(void* destination);
  // Releases every segment; all fields zero. Returns true.
  bool release();

  const Segment* headSegment() const { return head; }
  // The process-wide counter of segments ever created (the next serial).
  static int32_t segmentCounter();

 private:
  static int32_t takeSerial();
  Segment* newSegment(int32_t capacity);
  // Puts a new segment behind the tail (the first one at the head); its bytes follow those held.
  void link(Segment* segment);
  // read() in full: releases the segments the cursor left and walks across segments.
  int32_t readAcross(void* buffer, int32_t count);

  bool growing = false;
  int32_t total = 0;
  int32_t readCursor = 0;
  Segment* head = nullptr;
  Segment* current = nullptr;
  Segment* tail = nullptr;
};
