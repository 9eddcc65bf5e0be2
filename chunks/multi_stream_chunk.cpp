#include "chunks/multi_stream_chunk.h"

#include <cstdint>
#include <cstdlib>
#include <new>

#include "chunks/chunk_document.h"
#include "chunks/chunk_type_registry.h"
#include "streams/chunk_stream.h"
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
  bool headerDone = false;
  bool progressive = true;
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

// One carried record on the writer's side, with what the reader will have made of it so far.
struct CarriedRecord {
  SegmentedBuffer buffer;
  bool ended = false;
  bool active = false;
  bool headerDone = false;
  bool makesChunk = false;
  FourCC tag = 0;
  int32_t received = 0;
  int32_t recordSize = 0;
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
  int32_t count = 0;
  stream->readInt32(&count);
  if (count == 0) return true;
  ChunkDocument* owner = document;
  if (count < 0 || owner == nullptr) return false;
  SubStreamTable states;

  bool ok = true;
  uint8_t piece[kPieceBytes];
  while (stream->error() == 0) {
    int32_t j = 0;
    int32_t n = 0;
    stream->readInt32(&j);
    stream->readInt32(&n);
    if (j < 0 || j >= count) break;

    if (n <= 0) {
      SubStreamState* ended = states.find(j);
      if (ended != nullptr && ended->progressive && !ended->finished && ended->chunk != nullptr) {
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
    // Only bytes that really arrived go into the buffer: a damaged length must not grow it with zeros.
    for (int32_t left = n; left > 0;) {
      int32_t want = left > kPieceBytes ? kPieceBytes : left;
      int32_t got = stream->readBytes(piece, want);
      if (got > 0) state.receive(piece, got);
      left -= want;
      if (got < want) break;
    }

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

    if (state.headerDone && state.buffer.size() > kHeaderBytes && state.progressive && state.chunk != nullptr) {
      int32_t available = state.buffer.size() - state.buffer.cursor();
      if (available != 0) {
        state.progressive = state.chunk->dataArrived(state.readStream, available, state.buffer.size(), false);
      }
    }
  }

  states.sortByNumber();
  for (size_t k = 0; k < states.size(); ++k) {
    SubStreamState& state = *states.at(k);
    if (state.progressive) continue;
    // The reader of every archive takes this index, so later parent indices count it too.
    owner->takeIndex();
    if (state.chunk != nullptr) state.chunk->readBody(state.readStream);
    // What the body did not read is never read: the staged bytes go before the next body takes memory.
    state.buffer.release();
  }
  return ok;
}

bool MultiStreamChunk::writeBody(ChunkStream* stream) {
  std::free(plannedOffsets);
  plannedOffsets = nullptr;
  plannedCount = 0;
  plannedIndices = 0;

  int32_t count = 0;
  for (Chunk* chunk = sources; chunk != nullptr; chunk = chunk->nextSibling()) ++count;
  stream->writeInt32(count);
  if (count == 0) return stream->error() == 0;

  CarriedRecord* records = new (std::nothrow) CarriedRecord[count];
  plannedOffsets = static_cast<int32_t*>(std::calloc(static_cast<size_t>(count), sizeof(int32_t)));
  if (records == nullptr || plannedOffsets == nullptr) {
    delete[] records;
    return false;
  }
  plannedCount = count;
  int32_t j = 0;
  for (Chunk* chunk = sources; chunk != nullptr; chunk = chunk->nextSibling(), ++j) {
    ChunkStream root(&records[j].buffer, true);
    root.setVersion(stream->streamVersion());
    // Bodies inside a multi-stream are delivered as they are, so they are written stored.
    if (!chunk->writeRecord(&root, 0, false, LzMode::Optimal, true) || root.error() != 0) {
      delete[] records;
      return false;
    }
    records[j].tag = chunk->tag();
    records[j].recordSize = records[j].buffer.size();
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
    int32_t got = records[k].buffer.read(piece, kHeaderBytes);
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
      int32_t got = record.buffer.read(piece, kPieceBytes);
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
  delete[] records;
  return stream->error() == 0;
}
