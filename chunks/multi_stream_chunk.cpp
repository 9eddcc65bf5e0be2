#include "chunks/multi_stream_chunk.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <typeinfo>

#include "chunks/body_source.h"
#include "chunks/chunk_document.h"
#include "chunks/chunk_type_registry.h"
#include "streams/chunk_stream.h"
#include "streams/lz_codec.h"
#include "streams/lz_byte_sink.h"
#include "streams/lz_stream_encoder.h"
#include "streams/reader_only.h"
#include "streams/segmented_buffer.h"

namespace {

constexpr uint8_t kAttachmentBit = 0x80;

Chunk* createMultiStream() { return new (std::nothrow) MultiStreamChunk; }

[[maybe_unused]] const bool registered = ChunkTypeRegistry::registerFactory(Tags::MultiStream, &createMultiStream);

// A sub-stream's state holds no more than its bytes need: the buffer is of the growing form (one byte received, one
// byte held), and the reading stream is made only once a chunk has come from the record header and will read it.
// Received bytes go straight into the buffer; once an append fails the sub-stream takes no more, as a writing
// stream over it would after its error.
struct SubStreamState {
  int32_t number = 0;
  // How the chunk takes its body: as it arrives (dataArrived, until it says no), whole at its turn after the blocks,
  // or in pieces as its blocks arrive (Chunk::takesBodyPieces).
  enum class Reading : uint8_t { AsItArrives, AtItsTurn, InPieces };
  bool headerDone = false;
  Reading reading = Reading::AsItArrives;
  bool finished = false;
  bool failed = false;
  SegmentedBuffer buffer{SegmentedBuffer::Growing{}};
  ChunkStream* readStream = nullptr;
  Chunk* chunk = nullptr;

  void receive(const uint8_t* bytes, int32_t count) {
    if (!failed && buffer.append(bytes, count) != count) failed = true;
  }

  bool openReader() {
    if (readStream == nullptr) readStream = new (std::nothrow) ChunkStream(&buffer, false);
    return readStream != nullptr;
  }

  ~SubStreamState() { delete readStream; }
};

// The states of the sub-streams that have received a block, found by number. The count N comes from the data and
// may be anything up to 2^31 - 1, so states are made only for the sub-streams that really occur: memory follows
// the input, not the count. A sub-stream that never received bytes has nothing to deliver.
class SubStreamTable {
 public:
  ~SubStreamTable() {
    for (size_t i = 0; i < count; ++i) delete states[i];
    std::free(states);
    std::free(slots);
  }

  SubStreamState* find(int32_t number) const {
    if (capacity == 0) return nullptr;
    for (size_t i = hash(number);; i = (i + 1) & (capacity - 1)) {
      if (slots[i] == nullptr) return nullptr;
      if (slots[i]->number == number) return slots[i];
    }
  }

  // The state for `number`, made when it is new; null when memory ran out.
  SubStreamState* findOrAdd(int32_t number) {
    SubStreamState* state = find(number);
    if (state != nullptr) return state;
    if ((count + 1) * 2 > capacity && !grow()) return nullptr;
    state = new (std::nothrow) SubStreamState;
    if (state == nullptr) return nullptr;
    state->number = number;
    states[count++] = state;
    place(state);
    return state;
  }

  // Puts the states in stream order, for the deferred bodies.
  void sortByNumber() {
    // A table without states has no array at all (qsort must not be given null).
    if (count < 2) return;
    std::qsort(states, count, sizeof(SubStreamState*), [](const void* a, const void* b) {
      int32_t x = (*static_cast<SubStreamState* const*>(a))->number;
      int32_t y = (*static_cast<SubStreamState* const*>(b))->number;
      return x < y ? -1 : (x > y ? 1 : 0);
    });
  }

  size_t size() const { return count; }
  SubStreamState* at(size_t i) const { return states[i]; }

 private:
  size_t hash(int32_t number) const {
    return (static_cast<uint32_t>(number) * 2654435761u) & (capacity - 1);
  }

  void place(SubStreamState* state) {
    size_t i = hash(state->number);
    while (slots[i] != nullptr) i = (i + 1) & (capacity - 1);
    slots[i] = state;
  }

  bool grow() {
    size_t wanted = capacity == 0 ? 16 : capacity * 2;
    SubStreamState** grownSlots = static_cast<SubStreamState**>(std::calloc(wanted, sizeof(SubStreamState*)));
    SubStreamState** grownStates = static_cast<SubStreamState**>(std::malloc(wanted * sizeof(SubStreamState*)));
    if (grownSlots == nullptr || grownStates == nullptr) {
      std::free(grownSlots);
      std::free(grownStates);
      return false;
    }
    for (size_t i = 0; i < count; ++i) grownStates[i] = states[i];
    std::free(states);
    std::free(slots);
    states = grownStates;
    slots = grownSlots;
    capacity = wanted;
    for (size_t i = 0; i < count; ++i) place(states[i]);
    return true;
  }

  SubStreamState** slots = nullptr;  // open addressing, at most half full
  SubStreamState** states = nullptr;  // in the order they were made
  size_t capacity = 0;
  size_t count = 0;
};

// Pages of a body's decoded bytes, lent to the sub-streams' buffers in place (SegmentedBuffer::appendLent): a block's
// bytes are written once, by the decoder, before the chunk reads them. A page goes back to the free pages once no
// buffer holds a segment of it and it is no longer being filled, and the next page is taken from there (a
// progressive chunk, or one that takes its body in pieces, consumes its bytes as they arrive and keeps a long body
// in a few pages). Interleaved sub-streams share pages, so the bytes of deferred bodies keep their pages until the
// last of them has been read; every page goes back to the heap when the body has been read, where the next load
// finds it.
class StagingPages final : public SegmentedBuffer::Lender {
 public:
  static constexpr int32_t kPageBytes = 1 << 16;

  struct Page {
    Page* next = nullptr;  // in the free list
    int32_t users = 0;     // segments lent from it, and 1 while it is being filled
    uint8_t bytes[kPageBytes];
  };

  StagingPages() = default;
  StagingPages(const StagingPages&) = delete;
  StagingPages& operator=(const StagingPages&) = delete;
  ~StagingPages() {
    while (recordBlocks != nullptr) {
      RecordBlock* block = recordBlocks;
      recordBlocks = block->next;
      delete block;
    }
    while (freePages != nullptr) {
      Page* page = freePages;
      freePages = page->next;
      delete page;
    }
  }

  // A page to fill (its one user the filler), or null without memory.
  Page* take() {
    Page* page = freePages;
    if (page != nullptr) {
      freePages = page->next;
    } else {
      page = new (std::nothrow) Page;
      if (page == nullptr) return nullptr;
    }
    page->next = nullptr;
    page->users = 1;
    return page;
  }

  void done(Page* page) {
    if (page != nullptr && --page->users == 0) {
      page->next = freePages;
      freePages = page;
    }
  }

  // Lends `count` bytes of `page` from `offset` to `buffer`; false without memory for the segment's record.
  bool lend(SegmentedBuffer& buffer, Page* page, int32_t offset, int32_t count) {
    if (freeRecords == nullptr && !moreRecords()) return false;
    LentSegment* record = freeRecords;
    freeRecords = record->nextFree;
    record->page = page;
    record->data = page->bytes + offset;
    record->capacity = count;
    record->used = count;
    record->lender = this;
    ++page->users;
    buffer.appendLent(record);
    return true;
  }

  void giveBack(SegmentedBuffer::Segment* segment) override {
    LentSegment* record = static_cast<LentSegment*>(segment);
    done(record->page);
    record->nextFree = freeRecords;
    freeRecords = record;
  }

 private:
  static constexpr int32_t kRecordsPerBlock = 256;

  struct LentSegment : SegmentedBuffer::Segment {
    Page* page = nullptr;
    LentSegment* nextFree = nullptr;
  };
  struct RecordBlock {
    RecordBlock* next = nullptr;
    LentSegment records[kRecordsPerBlock];
  };

  bool moreRecords() {
    RecordBlock* block = new (std::nothrow) RecordBlock;
    if (block == nullptr) return false;
    block->next = recordBlocks;
    recordBlocks = block;
    for (LentSegment& record : block->records) {
      record.nextFree = freeRecords;
      freeRecords = &record;
    }
    return true;
  }

  Page* freePages = nullptr;
  LentSegment* freeRecords = nullptr;
  RecordBlock* recordBlocks = nullptr;
};

// Takes the blocks' stream numbers, lengths and bytes from the body stream as the block loop reads them: two
// readInt32, then the bytes in pieces of at most 500, a read that comes up short zero-filling and ending the loop.
// A body that an LzCodec decodes (its output does not depend on how its reads are cut) is decoded a page at a time
// into staging pages, and the loop's reads take from there with the same results, the blocks' bytes lent to the
// sub-streams' buffers where they lie. The body stream is then read ahead of the loop by up to a page, which
// nothing sees: the reader of the record destroys it next and skips the rest of the record, as it would anyway
// (over a pipe still being filled, a block is only delivered once the page it lies in has arrived). Any other
// stream (a plain view, another codec, a class of its own) is read as the loop asks.
class BlockReader {
 public:
  BlockReader(ChunkStream* stream, StagingPages& pages) : stream(stream), pages(pages) {
    ChunkCodec* codec = stream->streamCodec();
    paged = typeid(*stream) == typeid(ChunkStream) && codec != nullptr && typeid(*codec) == typeid(LzCodec);
  }
  ~BlockReader() { pages.done(page); }

  // The next block's stream number and length (each 0 when its read fails); false when an earlier read came up
  // short, which ends the block loop.
  bool header(int32_t* j, int32_t* n) {
    *j = 0;
    *n = 0;
    if (!paged) {
      if (stream->error() != 0) return false;
      stream->readInt32(j);
      stream->readInt32(n);
      return true;
    }
    if (cut) return false;
    *j = readWord();
    *n = readWord();
    return true;
  }

  // The block's n bytes (n >= 1) into `state`; only bytes that really arrived go into its buffer, so a damaged
  // length does not grow it with zeros.
  void receive(SubStreamState& state, int32_t n) {
    if (paged) {
      // The pieces' reads take the bytes in order until they run out, which the block's bytes as they lie in
      // the pages (one segment a page) give as well.
      for (int32_t left = n; left > 0;) {
        int32_t ready = readyBytes(left);
        if (ready == 0) {
          cut = true;
          return;
        }
        if (!state.failed && !pages.lend(state.buffer, page, at, ready)) state.failed = true;
        at += ready;
        left -= ready;
      }
      return;
    }
    for (int32_t left = n; left > 0;) {
      int32_t want = left > MultiStreamChunk::kPieceBytes ? MultiStreamChunk::kPieceBytes : left;
      left -= want;
      int32_t got = stream->readBytes(piece, want);
      if (got > 0) state.receive(piece, got);
      if (got < want) return;
    }
  }

 private:
  // A word of the loop's reads: 0 when it cannot be read whole, which ends the loop after this block.
  int32_t readWord() {
    if (cut) return 0;
    uint8_t bytes[4];
    for (int32_t got = 0; got < 4;) {
      int32_t ready = readyBytes(4 - got);
      if (ready == 0) {
        cut = true;
        return 0;
      }
      std::memcpy(bytes + got, page->bytes + at, static_cast<size_t>(ready));
      at += ready;
      got += ready;
    }
    return static_cast<int32_t>(loadLittleEndian32(bytes));
  }

  // How many of the next `want` bytes lie decoded in the page from `at`: at least 1 unless the body has ended (or
  // no page can be had, which ends the loop as the body's end does). A page read to its end is followed by the
  // next one, decoded whole; the loop has then taken every byte read from the stream so far.
  int32_t readyBytes(int32_t want) {
    if (at == filled) {
      if (ended) return 0;
      pages.done(page);
      page = pages.take();
      at = 0;
      filled = 0;
      if (page == nullptr) {
        ended = true;
        return 0;
      }
      filled = stream->readBytes(page->bytes, StagingPages::kPageBytes);
      if (filled < StagingPages::kPageBytes) ended = true;
      if (filled == 0) return 0;
    }
    return filled - at < want ? filled - at : want;
  }

  ChunkStream* stream;
  StagingPages& pages;
  bool paged = false;
  StagingPages::Page* page = nullptr;
  int32_t at = 0;       // the next byte of the page for the loop's reads
  int32_t filled = 0;   // bytes decoded into the page
  bool ended = false;   // the body stream came up short: no more bytes behind `filled`
  bool cut = false;     // a read of the loop came up short
  uint8_t piece[MultiStreamChunk::kPieceBytes];
};

// One carried record on the writer's side: its record header, where its body comes from, and what the reader will
// have made of it so far.
struct CarriedRecord {
  SegmentedBuffer head;
  SegmentedBuffer staged;       // the body, when the body source does not give it
  ChunkStream* body = nullptr;  // the body source's stream for it, else null
  int32_t bodyLeft = 0;
  bool ended = false;
  bool active = false;
  bool headerDone = false;
  bool makesChunk = false;
  FourCC tag = 0;
  int32_t received = 0;
  int32_t recordSize = 0;

  // The record's next bytes, up to `count`: the header, then the body. -1 when the body cannot be had.
  int32_t read(uint8_t* into, int32_t count) {
    int32_t got = head.read(into, count);
    int32_t more = count - got < bodyLeft ? count - got : bodyLeft;
    if (more <= 0) return got;
    int32_t taken = body != nullptr ? body->readBytes(into + got, more) : staged.read(into + got, more);
    if (taken != more || (body != nullptr && body->error() != 0)) return -1;
    bodyLeft -= more;
    return got + more;
  }
};

// The carried records of one pass over the sources; a body stream goes back to its source once its last byte has
// gone (what it holds is then given back), or at the end of the pass.
class CarriedRecords {
 public:
  explicit CarriedRecords(BodySource* source) : source(source) {}
  ~CarriedRecords() {
    for (int32_t k = 0; k < count; ++k) close(records[k]);
    delete[] records;
  }

  bool allocate(int32_t n) {
    records = new (std::nothrow) CarriedRecord[n];
    count = records != nullptr ? n : 0;
    return records != nullptr;
  }

  // Opens record k for `chunk`: the body from the source, else staged through its writeBody.
  bool open(int32_t k, Chunk* chunk, FourCC version) {
    CarriedRecord& record = records[k];
    int32_t size = 0;
    record.body = source != nullptr ? source->openBody(chunk, &size) : nullptr;
    if (record.body == nullptr) {
      ChunkStream root(&record.staged, true);
      root.setVersion(version);
      if (!chunk->writeBody(&root) || root.error() != 0) return false;
      size = record.staged.size();
    }
    if (size < 0) return false;
    ChunkStream head(&record.head, true);
    head.setVersion(version);
    // Bodies inside a multi-stream are delivered as they are, so they are written stored.
    if (!chunk->writeRecordHead(&head, 0, false, 0, size) || head.error() != 0) return false;
    record.tag = chunk->tag();
    record.bodyLeft = size;
    record.recordSize = record.head.size() + size;
    return true;
  }

  // Record k's next bytes (see CarriedRecord::read); its body is closed once it has all gone.
  int32_t read(int32_t k, uint8_t* into, int32_t count) {
    CarriedRecord& record = records[k];
    int32_t got = record.read(into, count);
    if (got >= 0 && record.bodyLeft == 0) close(record);
    return got;
  }

  CarriedRecord& operator[](int32_t k) { return records[k]; }

 private:
  void close(CarriedRecord& record) {
    if (record.body != nullptr) source->closeBody(record.body);
    record.body = nullptr;
    record.staged.release();
  }

  BodySource* source;
  CarriedRecord* records = nullptr;
  int32_t count = 0;
};

// A writing root whose bytes go into an LZ encoder.
class EncodingStream : public ChunkStream {
 public:
  explicit EncodingStream(LzStreamEncoder* encoder)
      : ChunkStream(static_cast<SegmentedBuffer*>(nullptr), true), encoder(encoder) {}
  int32_t write(const void* buffer, int32_t count) override {
    return count > 0 && encoder->feed(static_cast<const uint8_t*>(buffer), static_cast<size_t>(count)) ? count : 0;
  }

 private:
  LzStreamEncoder* encoder;
};

// A writing root whose bytes go to a file: the spool.
class FileStream : public ChunkStream {
 public:
  explicit FileStream(std::FILE* file) : ChunkStream(static_cast<SegmentedBuffer*>(nullptr), true), file(file) {}
  int32_t write(const void* buffer, int32_t count) override {
    return count > 0 ? static_cast<int32_t>(std::fwrite(buffer, 1, static_cast<size_t>(count), file)) : 0;
  }

 private:
  std::FILE* file;
};

// The first `count` bytes of `from` into `to`, a piece at a time.
bool copyFile(std::FILE* from, int64_t count, ChunkStream* to) {
  constexpr int32_t kPiece = 1 << 16;
  uint8_t* piece = static_cast<uint8_t*>(std::malloc(kPiece));
  bool ok = piece != nullptr && std::fseek(from, 0, SEEK_SET) == 0;
  for (int64_t left = count; ok && left > 0;) {
    int32_t n = left < kPiece ? static_cast<int32_t>(left) : kPiece;
    ok = std::fread(piece, 1, static_cast<size_t>(n), from) == static_cast<size_t>(n) && to->writeBytes(piece, n) == n;
    left -= n;
  }
  std::free(piece);
  return ok && to->error() == 0;
}

// A writing root that only counts its bytes: the measuring pass of a body written stored.
class CountingStream : public ChunkStream {
 public:
  CountingStream() : ChunkStream(static_cast<SegmentedBuffer*>(nullptr), true) {}
  int32_t write(const void*, int32_t n) override {
    if (n > 0) count += n;
    return n;
  }
  int64_t count = 0;
};

// Counts the encoder's bits: the measuring pass of a packed body.
class BitCounter : public LzBitSink {
 public:
  void putBits(uint32_t, int32_t bitCount) override { bits += static_cast<uint64_t>(bitCount); }
  uint64_t bits = 0;
};

}  // namespace

MultiStreamChunk::MultiStreamChunk() {
  setType(Tags::MultiStream);
  setPacking(1);
  setTuning(100);
}

MultiStreamChunk::~MultiStreamChunk() { std::free(plannedOffsets); }

void MultiStreamChunk::setSources(Chunk* chain, int32_t maxActiveStreams) {
  sources = chain;
  maxActive = maxActiveStreams;
}

int32_t MultiStreamChunk::carriedIndexOffset(int32_t j) const {
  if (j < 0 || j >= plannedCount || plannedOffsets == nullptr) return 0;
  return plannedOffsets[j];
}

bool MultiStreamChunk::readBody(ChunkStream* stream) {
  using Reading = SubStreamState::Reading;
  int32_t count = 0;
  stream->readInt32(&count);
  if (count == 0) return true;
  ChunkDocument* owner = document;
  if (count < 0 || owner == nullptr) return false;
  // The pages outlive the states, whose buffers give their segments back.
  StagingPages pages;
  SubStreamTable states;

  bool ok = true;
  BlockReader blocks(stream, pages);
  int32_t j = 0;
  int32_t n = 0;
  while (blocks.header(&j, &n)) {
    if (j < 0 || j >= count) break;

    if (n <= 0) {
      SubStreamState* ended = states.find(j);
      if (ended != nullptr && ended->reading == Reading::AsItArrives && !ended->finished && ended->chunk != nullptr) {
        ended->chunk->dataArrived(ended->readStream, 0, ended->buffer.size(), true);
        ended->finished = true;
      }
      continue;
    }

    SubStreamState* found = states.findOrAdd(j);
    if (found == nullptr) {
      ok = false;
      break;
    }
    SubStreamState& state = *found;
    blocks.receive(state, n);

    if (!state.headerDone && state.buffer.size() >= kHeaderBytes) {
      if (!state.openReader()) {
        ok = false;
        break;
      }
      FourCC tag = state.readStream->peekTag();
      if (tag != Tags::End) {
        int32_t i = owner->takeIndex();
        Chunk* chunk = ChunkTypeRegistry::create(tag);
        state.chunk = chunk;
        owner->setEntry(i, chunk);
        if (chunk != nullptr) {
          chunk->setIndex(i);
          chunk->setDocument(owner);
          state.readStream->takeTag();
          int32_t length = 0;
          int32_t parentIndex = 0;
          uint8_t packingByte = 0;
          state.readStream->readInt32(&length);
          state.readStream->readInt32(&parentIndex);
          state.readStream->readByte(&packingByte);
          if (!owner->attach(chunk, parentIndex, (packingByte & kAttachmentBit) != 0)) {
            delete chunk;
            state.chunk = nullptr;
            owner->setEntry(i, nullptr);
          } else if (chunk->tag() == Tags::MultiStream) {
            chunk->detach();
            delete chunk;
            state.chunk = nullptr;
            owner->setEntry(i, nullptr);
          }
          state.headerDone = true;
        }
      }
    }

    if (state.headerDone && state.buffer.size() > kHeaderBytes && state.reading == Reading::AsItArrives &&
        state.chunk != nullptr) {
      int32_t available = state.buffer.size() - state.buffer.cursor();
      if (available != 0) {
        if (!state.chunk->dataArrived(state.readStream, available, state.buffer.size(), false)) {
          state.reading = state.chunk->takesBodyPieces() ? Reading::InPieces : Reading::AtItsTurn;
        }
      }
    }
    if (state.reading == Reading::InPieces) state.chunk->takeBodyPiece(state.readStream);
  }

  states.sortByNumber();
  for (size_t k = 0; k < states.size(); ++k) {
    SubStreamState& state = *states.at(k);
    if (state.reading == Reading::AsItArrives) continue;
    // The reader of every archive takes this index, so later parent indices count it too.
    owner->takeIndex();
    if (state.reading == Reading::InPieces) {
      state.chunk->finishBodyPieces(state.readStream);
    } else if (state.chunk != nullptr) {
      state.chunk->readBody(state.readStream);
    }
    // What the body did not read is never read: the staged bytes go before the next body takes memory.
    state.buffer.release();
  }
  return ok;
}

bool MultiStreamChunk::writeBody(ChunkStream* stream) { return !kReaderOnly && writeCarried(stream); }

bool MultiStreamChunk::writeCarried(ChunkStream* stream) {
  std::free(plannedOffsets);
  plannedOffsets = nullptr;
  plannedCount = 0;
  plannedIndices = 0;

  int32_t count = 0;
  for (Chunk* chunk = sources; chunk != nullptr; chunk = chunk->nextSibling()) ++count;
  stream->writeInt32(count);
  if (count == 0) return stream->error() == 0;

  CarriedRecords records(bodies);
  plannedOffsets = static_cast<int32_t*>(std::calloc(static_cast<size_t>(count), sizeof(int32_t)));
  if (!records.allocate(count) || plannedOffsets == nullptr) return false;
  plannedCount = count;
  int32_t j = 0;
  for (Chunk* chunk = sources; chunk != nullptr; chunk = chunk->nextSibling(), ++j) {
    if (!records.open(j, chunk, stream->streamVersion())) return false;
  }

  // Follows what the reader does with each block, so the indices it will hand out are known here.
  int32_t taken = 0;
  auto emit = [&](int32_t k, const uint8_t* bytes, int32_t n) {
    stream->writeInt32(k);
    stream->writeInt32(n);
    if (n <= 0) return;
    stream->writeBytes(bytes, n);
    CarriedRecord& record = records[k];
    record.received += n;
    if (record.headerDone || record.received < kHeaderBytes || record.tag == Tags::End) return;
    int32_t offset = ++taken;
    if (!ChunkTypeRegistry::hasFactory(record.tag)) return;
    record.headerDone = true;
    if (record.tag == Tags::MultiStream) return;
    record.makesChunk = true;
    plannedOffsets[k] = offset;
  };

  uint8_t piece[kPieceBytes];
  bool wrote = false;
  for (int32_t k = 0; k < count; ++k) {
    int32_t got = records.read(k, piece, kHeaderBytes);
    if (got < 0) return false;
    if (got > 0) {
      emit(k, piece, got);
      wrote = true;
    } else if (!records[k].ended) {
      emit(k, nullptr, 0);
      records[k].ended = true;
    }
  }

  int32_t limit = maxActive > 0 ? maxActive : count;
  int32_t active = 0;
  while (wrote && stream->error() == 0) {
    wrote = false;
    for (int32_t k = 0; k < count; ++k) {
      CarriedRecord& record = records[k];
      if (!record.active && active < limit && !record.ended) {
        record.active = true;
        ++active;
      }
      if (!record.active) continue;
      int32_t got = records.read(k, piece, kPieceBytes);
      if (got < 0) return false;
      if (got > 0) {
        emit(k, piece, got);
      } else {
        emit(k, nullptr, 0);
        record.ended = true;
        record.active = false;
        --active;
      }
      wrote = true;
    }
  }

  for (int32_t k = 0; k < count; ++k) {
    if (records[k].makesChunk && records[k].recordSize > kHeaderBytes) ++taken;
  }
  plannedIndices = taken;
  return stream->error() == 0;
}

bool MultiStreamChunk::packCarried(LzMode lzMode, FourCC version, LzBitSink& sink, int64_t* length) {
  LzStreamEncoder encoder(lzMode, sink);
  EncodingStream body(&encoder);
  body.setVersion(version);
  bool ok = writeCarried(&body) && body.error() == 0 && encoder.finish();
  *length = encoder.inputBytes();
  return ok;
}

bool MultiStreamChunk::writeStreamedRecord(ChunkStream* stream, int32_t parentIndex, bool asAttachment, LzMode lzMode) {
  if (stream == nullptr) return false;
  const uint8_t type = packingType() & 0x7F;
  if (type == 2) return writeRecord(stream, parentIndex, asAttachment, lzMode, false);
  const FourCC version = stream->streamVersion();

  int64_t length = 0;
  uint64_t packedBits = 0;
  if (type == 1 && spool != nullptr) {
    FileStream spooled(spool);
    // The sink's block lives on the heap, as the codecs keep theirs.
    LzByteSink* sink = new (std::nothrow) LzByteSink(&spooled);
    bool ok = sink != nullptr && std::fseek(spool, 0, SEEK_SET) == 0 && packCarried(lzMode, version, *sink, &length) &&
              sink->finish() && spooled.error() == 0 && std::fflush(spool) == 0;
    if (sink != nullptr) packedBits = sink->bitsPut();
    delete sink;
    if (!ok) return false;
  } else if (type == 1) {
    BitCounter counter;
    if (!packCarried(lzMode, version, counter, &length)) return false;
    packedBits = counter.bits;
  } else {
    CountingStream measure;
    measure.setVersion(version);
    if (!writeCarried(&measure) || measure.error() != 0) return false;
    length = measure.count;
  }
  const int64_t packedLength = static_cast<int64_t>((packedBits + 7) / 8);
  // As Chunk::writeRecord decides: a body that packing does not make smaller goes stored.
  if (type == 1 && length > 0 && packedLength < length) {
    if (!writeRecordHead(stream, parentIndex, asAttachment, 1, static_cast<int32_t>(packedLength))) return false;
    if (spool != nullptr) return copyFile(spool, packedLength, stream);
    LzByteSink* sink = new (std::nothrow) LzByteSink(stream);
    int64_t again = 0;
    bool ok = sink != nullptr && packCarried(lzMode, version, *sink, &again) && sink->finish() &&
              sink->bitsPut() == packedBits && again == length && stream->error() == 0;
    delete sink;
    return ok;
  }
  if (length > ChunkStream::kUnbounded) return false;
  if (!writeRecordHead(stream, parentIndex, asAttachment, 0, static_cast<int32_t>(length))) return false;
  const int32_t before = stream->streamPosition();
  return writeCarried(stream) && static_cast<int64_t>(stream->streamPosition()) - before == length;
}
