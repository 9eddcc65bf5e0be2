#include "chunks/chunk_document.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "chunks/chunk_type_registry.h"
#include "chunks/multi_stream_chunk.h"
#include "streams/chunk_stream.h"
#include "streams/packed_file.h"
#include "streams/reader_only.h"

namespace {

constexpr int32_t kHeaderBytes = 8;
constexpr int32_t kMaxTableIndex = (ChunkStream::kUnbounded - 2) / 2;

void putFourCC(uint8_t* out, FourCC value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

// One chunk on the writer's walk: its table index and where the walk stands in its lists.
struct SaveFrame {
  Chunk* chunk;
  int32_t index;
  bool inChildren;
  Chunk* cursor;
};

}  // namespace

ChunkDocument::ChunkDocument() {
  setType(Tags::Document);
  document = this;
}

ChunkDocument::~ChunkDocument() {
  while (listeners != nullptr) {
    ListenerRecord* record = listeners;
    listeners = record->next;
    delete record;
  }
  delete[] table;
  table = nullptr;
  tableSize = 0;
  // The tree goes while this object is still whole: every chunk below calls back into its document as it goes.
  destroyLists();
  document = nullptr;
}

int32_t ChunkDocument::open(MemoryPipe* pipe, FourCC expectedVersion, FourCC expectedMagic) {
  PackedFile* file = new (std::nothrow) PackedFile(pipe, kHeaderBytes);
  if (file == nullptr) return 0;
  if (!file->isOpen()) {
    delete file;
    return 0;
  }
  int32_t result = load(file, expectedVersion, expectedMagic);
  delete file;
  return result;
}

int32_t ChunkDocument::load(PackedFile* file, FourCC expectedVersion, FourCC expectedMagic) {
  if (file == nullptr) return 0;
  // A plain root: every byte of the load passes through it, and a stream of a derived class would cost a virtual
  // call per byte. What the packed file delivers is counted by the file itself, so the end of the records can be
  // told apart from a cut: a clean end leaves the stream's position (which also counts skipped lengths) equal to it.
  const uint32_t deliveredBefore = static_cast<uint32_t>(file->position());
  auto deliveredBytes = [&] {
    return static_cast<int64_t>(static_cast<uint32_t>(file->position()) - deliveredBefore);
  };
  ChunkStream* root = new (std::nothrow) ChunkStream(file);
  if (root == nullptr) return 0;

  uint8_t expected[kHeaderBytes];
  putFourCC(expected, expectedMagic);
  putFourCC(expected + 4, expectedVersion);
  version = 0;
  uint8_t header[kHeaderBytes];
  root->readBytes(header, kHeaderBytes);

  if (std::strncmp(reinterpret_cast<const char*>(header), reinterpret_cast<const char*>(expected), 4) != 0) {
    status = kWrongMagic;
    delete root;
    return kWrongMagic;
  }
  if (std::memcmp(header + 4, expected + 4, 2) > 0) {
    status = kVersionTooNew;
    delete root;
    return kVersionTooNew;
  }
  if (std::memcmp(header + 6, expected + 6, 2) > 0) status = kNewerMinorVersion;

  FourCC archive = static_cast<FourCC>(header[4]) | static_cast<FourCC>(header[5]) << 8 |
                   static_cast<FourCC>(header[6]) << 16 | static_cast<FourCC>(header[7]) << 24;
  file->setVersion(archive);
  root->setVersion(archive);
  version = archive;

  nextIndex = 0;
  index = takeIndex();
  delete[] table;
  table = nullptr;
  tableSize = 0;
  setEntry(0, this);

  int32_t result = 1;
  if (!Versions::isCurrent(archive)) {
    result = readChildren(root) ? 1 : 0;
  } else {
    while (root->error() == 0) {
      FourCC tag = root->peekTag();
      if (tag == Tags::End) break;
      int32_t i = takeIndex();
      Chunk* chunk = ChunkTypeRegistry::create(tag);
      setEntry(i, chunk);
      if (chunk == nullptr) {
        root->takeTag();
        root->skipChunk();
        continue;
      }
      chunk->setIndex(i);
      chunk->setDocument(this);
      chunk->readRecord(root);
      if (chunk->parentChunk() == nullptr) {
        delete chunk;
        setEntry(i, nullptr);
      } else if (chunk->tag() == Tags::MultiStream) {
        chunk->detach();
        delete chunk;
        setEntry(i, nullptr);
      }
    }
  }

  // Clean: no failed read, and either a real "END " tag or the data ran out exactly where a record would begin.
  bool clean = root->error() == 0;
  if (clean) {
    if (root->hasCachedTag()) {
      clean = root->takeTag() == Tags::End;
    } else {
      clean = deliveredBytes() == root->streamPosition();
      // Without "END " the data may have stopped at a record boundary only because the file was cut there; a
      // current-version writer records the body's length in word 3, so a body shorter than that was cut short.
      if (clean && Versions::isCurrent(archive)) {
        clean = deliveredBytes() - kHeaderBytes >= static_cast<int64_t>(file->headerWord3());
      }
    }
  }
  if (!clean) result = 0;
  delete root;
  return result;
}

int32_t ChunkDocument::takeIndex() { return nextIndex++; }

void ChunkDocument::setEntry(int32_t i, Chunk* chunk) {
  if (i < 0) return;
  if (i < tableSize) {
    table[i] = chunk;
    return;
  }
  // A table that cannot grow keeps its entries; the chunk is then just not reachable by index.
  if (i > kMaxTableIndex) return;
  int32_t size = 2 * i + 2;
  if (static_cast<size_t>(size) > SIZE_MAX / sizeof(Chunk*)) return;
  Chunk** grown = new (std::nothrow) Chunk*[size];
  if (grown == nullptr) return;
  for (int32_t k = 0; k < size; ++k) grown[k] = k < tableSize ? table[k] : nullptr;
  delete[] table;
  table = grown;
  tableSize = size;
  table[i] = chunk;
}

Chunk* ChunkDocument::entry(int32_t i) const {
  if (i < 0 || i >= tableSize) return nullptr;
  return table[i];
}

void ChunkDocument::dropEntry(Chunk* chunk) {
  if (chunk == nullptr) return;
  int32_t i = chunk->objectIndex();
  if (i >= 0 && i < tableSize && table[i] == chunk) table[i] = nullptr;
}

bool ChunkDocument::attach(Chunk* chunk, int32_t parentIndex, bool asAttachment) {
  Chunk* parent = entry(parentIndex);
  if (parent == nullptr || chunk == nullptr) return false;
  // A record may name its own index (or, for a chunk that already has a subtree, one below it) as its parent; linking
  // it there would make a cycle that no walk or destructor ever leaves.
  if (parent == chunk) return false;
  if (chunk->firstChild() != nullptr || chunk->firstAttachment() != nullptr) {
    for (Chunk* up = parent->parentChunk(); up != nullptr; up = up->parentChunk()) {
      if (up == chunk) return false;
    }
  }
  if (asAttachment) {
    parent->appendAttachments(chunk);
  } else {
    parent->appendChildren(chunk);
  }
  return true;
}

bool ChunkDocument::dispatch(Chunk* sender, int32_t code, int32_t a, int32_t b) {
  if (sender == nullptr) return true;
  ++dispatchDepth;
  for (ListenerRecord* record = listeners; record != nullptr; record = record->next) {
    if (record->listener == nullptr) continue;
    if ((record->eventCode == 0 || record->eventCode == code) && sender->isA(record->filter)) {
      record->listener->onEvent(code, a, b, sender);
    }
  }
  --dispatchDepth;
  if (dispatchDepth == 0 && listenersRemoved) sweepListeners();
  return true;
}

bool ChunkDocument::addListener(int32_t eventCode, FourCC filter, Chunk* listener) {
  if (listener == nullptr) return false;
  ListenerRecord* record = new (std::nothrow) ListenerRecord;
  if (record == nullptr) return false;
  record->eventCode = eventCode;
  record->filter = filter;
  record->listener = listener;
  ListenerRecord** link = &listeners;
  while (*link != nullptr) link = &(*link)->next;
  *link = record;
  return true;
}

bool ChunkDocument::removeListener(Chunk* listener) {
  if (listeners == nullptr) return false;
  if (dispatchDepth > 0) {
    // The dispatch loop holds a pointer into the list; mark now, unlink when it has finished.
    for (ListenerRecord* record = listeners; record != nullptr; record = record->next) {
      if (record->listener == listener) {
        record->listener = nullptr;
        listenersRemoved = true;
      }
    }
    return true;
  }
  unlinkRecordsOf(listener);
  return true;
}

void ChunkDocument::sweepListeners() {
  listenersRemoved = false;
  unlinkRecordsOf(nullptr);
}

void ChunkDocument::unlinkRecordsOf(const Chunk* listener) {
  ListenerRecord** link = &listeners;
  while (*link != nullptr) {
    ListenerRecord* record = *link;
    if (record->listener == listener) {
      *link = record->next;
      delete record;
    } else {
      link = &record->next;
    }
  }
}

bool ChunkDocument::saveSubtree(ChunkStream* stream, Chunk* top, int32_t topParent, bool topIsAttachment,
                                int32_t* nextIndex, LzMode lzMode) {
  // Pre-order, each chunk's attachments before its children, with an explicit stack: a record's parent always comes
  // before it, and the reader appends each list in the order written.
  int32_t capacity = 16;
  int32_t depth = 0;
  SaveFrame* stack = static_cast<SaveFrame*>(std::malloc(sizeof(SaveFrame) * capacity));
  if (stack == nullptr) return false;
  bool ok = top->writeRecord(stream, topParent, topIsAttachment, lzMode, false);
  stack[depth++] = SaveFrame{top, (*nextIndex)++, false, top->firstAttachment()};
  while (ok && depth > 0) {
    SaveFrame& frame = stack[depth - 1];
    if (frame.cursor == nullptr) {
      if (!frame.inChildren) {
        frame.inChildren = true;
        frame.cursor = frame.chunk->firstChild();
      } else {
        --depth;
      }
      continue;
    }
    Chunk* chunk = frame.cursor;
    frame.cursor = chunk->nextSibling();
    ok = chunk->writeRecord(stream, frame.index, !frame.inChildren, lzMode, false);
    if (!ok) break;
    if (depth == capacity) {
      SaveFrame* grown = static_cast<SaveFrame*>(std::realloc(stack, sizeof(SaveFrame) * capacity * 2));
      if (grown == nullptr) {
        ok = false;
        break;
      }
      stack = grown;
      capacity *= 2;
    }
    stack[depth++] = SaveFrame{chunk, (*nextIndex)++, false, chunk->firstAttachment()};
  }
  std::free(stack);
  return ok;
}

bool ChunkDocument::saveRecords(ChunkStream* stream, const SaveOptions& options) {
  if (stream == nullptr) return false;
  int32_t next = 1;
  for (Chunk* chunk = attachments; chunk != nullptr; chunk = chunk->nextSibling()) {
    if (!saveSubtree(stream, chunk, 0, true, &next, options.lzMode)) return false;
  }
  if (!options.multiStream || children == nullptr) {
    for (Chunk* chunk = children; chunk != nullptr; chunk = chunk->nextSibling()) {
      if (!saveSubtree(stream, chunk, 0, false, &next, options.lzMode)) return false;
    }
    return true;
  }

  // The top-level chunks travel in one multi-stream record; what lies below them follows as ordinary records whose
  // parent indices are the ones the reader hands the carried chunks.
  MultiStreamChunk carrier;
  carrier.setSources(children, options.maxActive);
  carrier.setBodySource(options.carriedBodies);
  carrier.setSpool(options.carriedSpool);
  int32_t carrierIndex = next++;
  if (!carrier.writeStreamedRecord(stream, 0, false, options.lzMode)) return false;
  next += carrier.indicesTaken();
  int32_t j = 0;
  for (Chunk* top = children; top != nullptr; top = top->nextSibling(), ++j) {
    int32_t offset = carrier.carriedIndexOffset(j);
    // A carried record the reader makes no chunk for cannot be a parent; its subtree would be dropped anyway.
    if (offset <= 0) continue;
    for (Chunk* chunk = top->firstAttachment(); chunk != nullptr; chunk = chunk->nextSibling()) {
      if (!saveSubtree(stream, chunk, carrierIndex + offset, true, &next, options.lzMode)) return false;
    }
    for (Chunk* chunk = top->firstChild(); chunk != nullptr; chunk = chunk->nextSibling()) {
      if (!saveSubtree(stream, chunk, carrierIndex + offset, false, &next, options.lzMode)) return false;
    }
  }
  return true;
}

bool ChunkDocument::save(PackedFile* file, const SaveOptions& options) {
  if (kReaderOnly || file == nullptr || !file->isOpen() || file->mode() != PackedFile::WriteFile) return false;
  if (!Versions::isCurrent(options.version) || !Versions::isCurrent(file->version())) return false;
  ChunkStream* root = new (std::nothrow) ChunkStream(file);
  if (root == nullptr) return false;
  root->setVersion(options.version);
  uint8_t header[kHeaderBytes];
  putFourCC(header, options.magic);
  putFourCC(header + 4, options.version);
  bool ok = root->writeBytes(header, kHeaderBytes) == kHeaderBytes && saveRecords(root, options) &&
            root->writeInt32(static_cast<int32_t>(Tags::End)) == 4 && root->error() == 0;
  delete root;
  return ok;
}

bool ChunkDocument::saveToFile(const char* fileName, const SaveOptions& options, uint32_t seed) {
  if (fileName == nullptr || !Versions::isCurrent(options.version)) return false;
  PackedFile* file = new (std::nothrow) PackedFile(fileName, kHeaderBytes, options.version, seed, options.lzMode);
  if (file == nullptr) return false;
  bool ok = file->isOpen() && save(file, options);
  if (file->isOpen()) ok = file->finish() && ok;
  delete file;
  return ok;
}
