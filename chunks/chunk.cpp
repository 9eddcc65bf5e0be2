#include "chunks/chunk.h"

#include <cstdlib>
#include <new>

#include "chunks/chunk_document.h"
#include "chunks/chunk_event.h"
#include "chunks/chunk_type_registry.h"
#include "streams/chunk_codec.h"
#include "streams/chunk_stream.h"
#include "streams/lz_codec.h"
#include "streams/rle_codec.h"
#include "streams/segmented_buffer.h"

namespace {

constexpr uint8_t kAttachmentBit = 0x80;
constexpr uint8_t kPackingBits = 0x7F;
// Parent index and packing byte, counted in a record's length word before the body.
constexpr int32_t kRecordHeadBytes = 5;

// Raises Attached for every chunk of the run starting at `first` and everything below it in children lists.
void announceRun(Chunk* first, ChunkDocument* document) {
  for (Chunk* chunk = first; chunk != nullptr; chunk = Chunk::nextInRun(chunk, first)) {
    chunk->setDocumentRecursive(document);
    chunk->onEvent(ChunkEvent::Attached, 0, 0, chunk);
    chunk->notify(ChunkEvent::Attached, 0, 0);
  }
}

// Destroying a sub-stream hands its read-ahead tag to the stream it was opened on. The record's own tag was taken
// before the sub-stream was opened, so whatever tag is cached afterwards was read inside the sub-stream's bound (a
// section's closing "END ", say) and is not the parent's next tag: left there it would end the parent's section.
void dropInheritedTag(ChunkStream* stream) {
  if (stream->hasCachedTag()) stream->takeTag();
}

Chunk* lastOf(Chunk* chunk) {
  while (chunk->nextSibling() != nullptr) chunk = chunk->nextSibling();
  return chunk;
}

}  // namespace

Chunk::Chunk() : type(ChunkTypeRegistry::typeOf(nullptr, Tags::Container)) {}

Chunk::~Chunk() {
  stopListening();
  if (document != nullptr) document->dropEntry(this);
  destroyLists();
}

void Chunk::destroyLists() {
  // A work list of chunks still to destroy, linked through next. Each chunk's own lists are moved to the front
  // before it is destroyed, so subclass destructors run in the same pre-order as a recursive destruction would give,
  // while the stack stays flat however deep the tree (a hostile archive can chain records to any depth).
  Chunk* work = children;
  if (work == nullptr) {
    work = attachments;
  } else {
    lastOf(work)->next = attachments;
  }
  children = nullptr;
  attachments = nullptr;
  while (work != nullptr) {
    Chunk* chunk = work;
    work = chunk->next;
    Chunk* below = chunk->children;
    if (below == nullptr) {
      below = chunk->attachments;
    } else {
      lastOf(below)->next = chunk->attachments;
    }
    if (below != nullptr) {
      lastOf(below)->next = work;
      work = below;
    }
    chunk->children = nullptr;
    chunk->attachments = nullptr;
    chunk->next = nullptr;
    chunk->parent = nullptr;
    delete chunk;
  }
}

bool Chunk::readBody(ChunkStream*) { return true; }

int32_t Chunk::bodySize() { return 0; }

bool Chunk::writeBody(ChunkStream*) { return false; }

bool Chunk::dataArrived(ChunkStream*, int32_t, int32_t, bool) { return false; }

int32_t Chunk::onEvent(int32_t, int32_t, int32_t, Chunk*) { return 0; }

bool Chunk::setType(FourCC tag) {
  ChunkType* node = ChunkTypeRegistry::typeOf(type, tag);
  // Without a node the chunk keeps the type it has, so type tests still answer for its base class.
  if (node == nullptr) return false;
  type = node;
  return true;
}

FourCC Chunk::tag() const { return ChunkTypeRegistry::tagOf(type); }

bool Chunk::isA(FourCC tag) const { return ChunkTypeRegistry::isA(type, tag); }

void Chunk::setDocumentRecursive(ChunkDocument* doc) {
  document = doc;
  for (Chunk* chunk = children; chunk != nullptr; chunk = chunk->next) chunk->setDocumentRecursive(doc);
  for (Chunk* chunk = attachments; chunk != nullptr; chunk = chunk->next) chunk->setDocumentRecursive(doc);
}

void Chunk::appendChildren(Chunk* run) { appendToList(children, run); }

void Chunk::appendAttachments(Chunk* run) { appendToList(attachments, run); }

void Chunk::appendToList(Chunk*& list, Chunk* run) {
  if (run == nullptr) return;
  if (list != nullptr) {
    list->appendSiblings(run);
    return;
  }
  list = run;
  for (Chunk* chunk = run; chunk != nullptr; chunk = chunk->next) chunk->parent = this;
  announceRun(run, document);
}

void Chunk::appendSiblings(Chunk* run) {
  if (run == nullptr) return;
  lastOf(this)->next = run;
  for (Chunk* chunk = run; chunk != nullptr; chunk = chunk->next) chunk->parent = parent;
  announceRun(run, document);
}

bool Chunk::detach() {
  if (parent == nullptr) return true;
  stopListening();
  Chunk** link = nullptr;
  if (parent->children == this) {
    link = &parent->children;
  } else if (parent->attachments == this) {
    link = &parent->attachments;
  } else {
    for (Chunk* chunk = parent->children; chunk != nullptr && link == nullptr; chunk = chunk->next) {
      if (chunk->next == this) link = &chunk->next;
    }
    for (Chunk* chunk = parent->attachments; chunk != nullptr && link == nullptr; chunk = chunk->next) {
      if (chunk->next == this) link = &chunk->next;
    }
  }
  if (link == nullptr) {
    setDocumentRecursive(nullptr);
    next = nullptr;
    return false;
  }
  *link = next;
  parent = nullptr;
  next = nullptr;
  return true;
}

Chunk* Chunk::nextInRun(Chunk* chunk, Chunk* first) {
  if (chunk == nullptr || first == nullptr) return nullptr;
  if (chunk->children != nullptr) return chunk->children;
  if (chunk->next != nullptr) return chunk->next;
  Chunk* top = first->parent;
  Chunk* climb = chunk->parent;
  while (climb != nullptr && climb->next == nullptr && climb != top) climb = climb->parent;
  if (climb != nullptr && climb != top) return climb->next;
  return nullptr;
}

bool Chunk::notify(int32_t code, int32_t a, int32_t b) {
  if (document == nullptr) return false;
  return document->dispatch(this, code, a, b);
}

void Chunk::stopListening() {
  if (document != nullptr) document->removeListener(this);
}

bool Chunk::readRecord(ChunkStream* stream) {
  if (!Versions::isCurrent(stream->streamVersion())) return readLegacyRecord(stream);
  stream->takeTag();
  ChunkStream* record = new (std::nothrow) ChunkStream(stream);
  if (record == nullptr) return false;
  // A length word cut off by the end of the data would read as 0 and make an empty chunk out of nothing.
  if (record->error() != 0) {
    delete record;
    return false;
  }
  int32_t parentIndex = 0;
  uint8_t packingByte = 0;
  record->readInt32(&parentIndex);
  record->readByte(&packingByte);
  // So would a parent index or packing byte cut off by the end of the data (error -1), which would attach the
  // chunk to the document. A record whose length leaves no room for them (error 1) is read as the format says.
  if (record->error() == -1) {
    delete record;
    return false;
  }
  storedPacking = static_cast<uint8_t>(packingByte & kPackingBits);
  storedLength = record->streamBound();
  ChunkStream* body = new (std::nothrow) ChunkStream(record, static_cast<int8_t>(packingByte & kPackingBits));
  if (body == nullptr) {
    delete record;
    return false;
  }
  bool ok = document != nullptr && document->attach(this, parentIndex, (packingByte & kAttachmentBit) != 0);
  if (ok) ok = readBody(body);
  if (ok) notify(ChunkEvent::Loaded, 0, 0);
  // The body stream goes first; destroying the record stream then skips what the body left and puts the parent
  // right behind the record.
  delete body;
  delete record;
  dropInheritedTag(stream);
  return ok;
}

bool Chunk::readLegacyRecord(ChunkStream* stream) {
  stream->takeTag();
  ChunkStream* section = new (std::nothrow) ChunkStream(stream);
  if (section == nullptr) return false;
  bool ok = readBody(section);
  delete section;
  dropInheritedTag(stream);
  if (!ok) return false;
  if (stream->streamVersion() != Versions::V0200) return true;

  section = new (std::nothrow) ChunkStream(stream);
  if (section == nullptr) return false;
  ok = readAttachments(section);
  delete section;
  dropInheritedTag(stream);
  if (!ok) return false;

  section = new (std::nothrow) ChunkStream(stream);
  if (section == nullptr) return false;
  ok = readChildren(section);
  delete section;
  dropInheritedTag(stream);
  return ok;
}

bool Chunk::readChildren(ChunkStream* stream) {
  bool result = true;
  while (stream->peekTag() != Tags::End) {
    result = readChild(stream);
    if (!result) break;
  }
  onEvent(ChunkEvent::ChildrenRead, 0, 0, this);
  return result;
}

bool Chunk::readAttachments(ChunkStream* stream) {
  bool result = true;
  while (stream->peekTag() != Tags::End) {
    result = readAttachment(stream);
    if (!result) break;
  }
  onEvent(ChunkEvent::AttachmentsRead, 0, 0, this);
  return result;
}

namespace {

// A legacy record whose tag has no chunk: its body, and in "0200" its two nested sections too.
void skipLegacyRecord(ChunkStream* stream) {
  stream->takeTag();
  int sections = stream->streamVersion() == Versions::V0200 ? 3 : 1;
  for (int i = 0; i < sections; ++i) stream->skipChunk();
}

}  // namespace

bool Chunk::readChild(ChunkStream* stream) { return readLegacyMember(stream, false); }

bool Chunk::readAttachment(ChunkStream* stream) { return readLegacyMember(stream, true); }

bool Chunk::readLegacyMember(ChunkStream* stream, bool asAttachment) {
  FourCC tag = stream->peekTag();
  if (tag == Tags::End) return false;
  Chunk* chunk = ChunkTypeRegistry::create(tag);
  if (chunk == nullptr) {
    skipLegacyRecord(stream);
    return true;
  }
  if (asAttachment) {
    appendAttachments(chunk);
  } else {
    appendChildren(chunk);
  }
  chunk->readLegacyRecord(stream);
  chunk->notify(ChunkEvent::Loaded, 0, 0);
  return true;
}

bool Chunk::writeRecord(ChunkStream* stream, int32_t parentIndex, int32_t asAttachment) {
  return writeRecord(stream, parentIndex, asAttachment != 0, LzMode::Optimal, false);
}

bool Chunk::writeRecord(ChunkStream* stream, int32_t parentIndex, bool asAttachment, LzMode lzMode, bool storeBody) {
  if (stream == nullptr) return false;

  // The body is staged whole: the length word comes first and packing needs all of it.
  SegmentedBuffer staged;
  {
    ChunkStream writer(&staged, true);
    writer.setVersion(stream->streamVersion());
    if (!writeBody(&writer) || writer.error() != 0) return false;
  }
  int32_t length = staged.size();
  uint8_t* body = nullptr;
  if (length > 0) {
    body = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(length)));
    if (body == nullptr) return false;
    // In pieces: each read gives back the segments the one before it used up, so the body is held about once.
    constexpr int32_t kPiece = 1 << 16;
    for (int32_t done = 0; done < length;) {
      int32_t piece = length - done < kPiece ? length - done : kPiece;
      if (staged.read(body + done, piece) != piece) {
        std::free(body);
        return false;
      }
      done += piece;
    }
  }

  uint8_t packingType = storeBody ? 0 : static_cast<uint8_t>(packing & kPackingBits);
  uint8_t* packed = nullptr;
  int32_t packedLength = 0;
  if ((packingType == 1 || packingType == 2) && length > 0) {
    ChunkCodec* codec = nullptr;
    if (packingType == 1) {
      codec = new (std::nothrow) LzCodec(nullptr, lzMode);
    } else {
      codec = new (std::nothrow) RleCodec(nullptr);
    }
    if (codec == nullptr || !codec->encode(length, body, &packedLength, &packed) || packed == nullptr ||
        packedLength >= length) {
      std::free(packed);
      packed = nullptr;
    }
    delete codec;
  }
  // The reader decodes by the packing bits, so a body that did not get smaller goes stored and says so.
  if (packed == nullptr) packingType = 0;
  const uint8_t* out = packed != nullptr ? packed : body;
  int32_t outLength = packed != nullptr ? packedLength : length;

  bool ok = outLength <= ChunkStream::kUnbounded - kRecordHeadBytes;
  uint8_t packingByte = static_cast<uint8_t>(packingType | (asAttachment ? kAttachmentBit : 0));
  if (ok) {
    ok = stream->writeInt32(static_cast<int32_t>(tag())) == 4 &&
         stream->writeInt32(kRecordHeadBytes + outLength) == 4 && stream->writeInt32(parentIndex) == 4 &&
         stream->writeBytes(&packingByte, 1) == 1 && (outLength == 0 || stream->writeBytes(out, outLength) == outLength);
  }
  std::free(packed);
  std::free(body);
  return ok;
}
