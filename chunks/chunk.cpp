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

// Raises Attached for every chunk of the run starting at `first` and everything below it in children lists. Each
// chunk of the run hands the document to its whole subtree before its event; a chunk below them already has it
// from there and only takes it again itself, so a deep subtree costs one walk, not one per level.
void announceRun(Chunk* first, ChunkDocument* document) {
  Chunk* top = first->parentChunk();
  for (Chunk* chunk = first; chunk != nullptr; chunk = Chunk::nextInRun(chunk, first)) {
    if (chunk->parentChunk() == top) {
      chunk->setDocumentRecursive(document);
    } else {
      chunk->setDocument(document);
    }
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

// The last chunk of the list that starts at `first`: from the list's remembered last chunk when there is one (so an
// append costs the same whatever the list's length), following any chunk linked behind it since.
Chunk* listTail(Chunk* first, Chunk* remembered) { return lastOf(remembered != nullptr ? remembered : first); }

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
    listTail(work, lastChild)->next = attachments;
  }
  children = nullptr;
  attachments = nullptr;
  lastChild = nullptr;
  lastAttachment = nullptr;
  while (work != nullptr) {
    Chunk* chunk = work;
    work = chunk->next;
    Chunk* below = chunk->children;
    Chunk* belowTail = nullptr;
    if (below == nullptr) {
      below = chunk->attachments;
      if (below != nullptr) belowTail = listTail(below, chunk->lastAttachment);
    } else {
      Chunk* childTail = listTail(below, chunk->lastChild);
      childTail->next = chunk->attachments;
      belowTail = chunk->attachments != nullptr ? listTail(chunk->attachments, chunk->lastAttachment) : childTail;
    }
    if (below != nullptr) {
      belowTail->next = work;
      work = below;
    }
    chunk->children = nullptr;
    chunk->attachments = nullptr;
    chunk->lastChild = nullptr;
    chunk->lastAttachment = nullptr;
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
  // A walk over the subtree through the parent links, without a stack: a tree may be of any depth. Each chunk's
  // children list comes before its attachments list; a chunk that ends its parent's children list is its
  // remembered last child, which tells the climb where it came from.
  document = doc;
  Chunk* chunk = this;
  for (;;) {
    Chunk* below = chunk->children != nullptr ? chunk->children : chunk->attachments;
    if (below != nullptr) {
      chunk = below;
      chunk->document = doc;
      continue;
    }
    for (;;) {
      if (chunk == this) return;
      if (chunk->next != nullptr) {
        chunk = chunk->next;
        break;
      }
      Chunk* up = chunk->parent;
      if (up == nullptr) return;
      if (up->children != nullptr && up->attachments != nullptr && listTail(up->children, up->lastChild) == chunk) {
        chunk = up->attachments;
        break;
      }
      chunk = up;
    }
    chunk->document = doc;
  }
}

void Chunk::appendChildren(Chunk* run) { appendToList(children, lastChild, run); }

void Chunk::appendAttachments(Chunk* run) { appendToList(attachments, lastAttachment, run); }

void Chunk::appendToList(Chunk*& list, Chunk*& tail, Chunk* run) {
  if (run == nullptr) return;
  if (list != nullptr) {
    list->linkBehind(listTail(list, tail), run, &tail);
    return;
  }
  list = run;
  Chunk* last = run;
  for (Chunk* chunk = run; chunk != nullptr; chunk = chunk->next) {
    chunk->parent = this;
    last = chunk;
  }
  tail = last;
  announceRun(run, document);
}

void Chunk::appendSiblings(Chunk* run) {
  if (run == nullptr) return;
  // Called on the first chunk of a list, the parent knows the list's last chunk; on any other chunk the list is
  // followed from here.
  Chunk** tail = nullptr;
  if (parent != nullptr && parent->children == this) tail = &parent->lastChild;
  if (parent != nullptr && parent->attachments == this) tail = &parent->lastAttachment;
  linkBehind(listTail(this, tail != nullptr ? *tail : nullptr), run, tail);
}

void Chunk::linkBehind(Chunk* last, Chunk* run, Chunk** tail) {
  last->next = run;
  Chunk* end = run;
  for (Chunk* chunk = run; chunk != nullptr; chunk = chunk->next) {
    chunk->parent = parent;
    end = chunk;
  }
  if (tail != nullptr) *tail = end;
  announceRun(run, document);
}

bool Chunk::detach() {
  if (parent == nullptr) return true;
  stopListening();
  Chunk** link = nullptr;
  // The list's remembered last chunk, and what it becomes when this chunk is it: the chunk before this one.
  Chunk** tail = nullptr;
  Chunk* before = nullptr;
  if (parent->children == this) {
    link = &parent->children;
    tail = &parent->lastChild;
  } else if (parent->attachments == this) {
    link = &parent->attachments;
    tail = &parent->lastAttachment;
  } else {
    for (Chunk* chunk = parent->children; chunk != nullptr && link == nullptr; chunk = chunk->next) {
      if (chunk->next == this) {
        link = &chunk->next;
        tail = &parent->lastChild;
        before = chunk;
      }
    }
    for (Chunk* chunk = parent->attachments; chunk != nullptr && link == nullptr; chunk = chunk->next) {
      if (chunk->next == this) {
        link = &chunk->next;
        tail = &parent->lastAttachment;
        before = chunk;
      }
    }
  }
  if (link == nullptr) {
    setDocumentRecursive(nullptr);
    next = nullptr;
    return false;
  }
  *link = next;
  if (*tail == this) *tail = before;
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

namespace {

// A legacy record whose tag has no chunk: its body, and in "0200" its two nested sections too.
void skipLegacyRecord(ChunkStream* stream) {
  stream->takeTag();
  int sections = stream->streamVersion() == Versions::V0200 ? 3 : 1;
  for (int i = 0; i < sections; ++i) stream->skipChunk();
}

// The legacy record readers. A "0200" record nests its sections' records to any depth, so one record's reading is
// not a call per level: every open section is a frame on a stack on the heap, and the steps run in exactly the
// order that readLegacyRecord, readAttachments/readChildren and readAttachment/readChild give each other:
// the body, the attachments section (1008 at its end), the children section (1007), and Loaded (1000) on each member
// once its record is read.
class LegacyRecordReader {
 public:
  ~LegacyRecordReader() {
    // Only left non-empty when the stack could not grow: the open sections are closed innermost first, each
    // skipping what is left of it, as a return through every level would.
    while (depth > 0) {
      Frame& frame = frames[--depth];
      if (frame.ownsSection) {
        delete frame.section;
        dropInheritedTag(frame.outer);
      }
    }
    std::free(frames);
  }

  // readLegacyRecord: the record of `chunk` (tag peeked) in `stream`; its result.
  bool readRecord(Chunk* chunk, ChunkStream* stream) {
    if (!beginRecord(chunk, stream, false)) return false;
    return run() && recordResult;
  }

  // readChild/readAttachment of `owner`: one member record (tag peeked, not "END ").
  bool readMember(Chunk* owner, ChunkStream* stream, bool asAttachment) {
    if (!beginMember(owner, stream, asAttachment)) return false;
    return run();
  }

  // readChildren/readAttachments of `owner`: the section `stream` (not closed here) up to its "END ".
  bool readSection(Chunk* owner, ChunkStream* stream, bool attachments) {
    if (!push(Frame{owner, nullptr, stream, attachments, false, false})) return false;
    return run();
  }

 private:
  struct Frame {
    Chunk* owner;         // the chunk whose section this is
    ChunkStream* outer;   // the stream holding the owner's record (null for a section handed in)
    ChunkStream* section; // the open section
    bool attachments;     // the attachments section (else the children section)
    bool ownsSection;     // opened here, so closed here (a section handed in is the caller's)
    bool member;          // the owner is a member read from a section: Loaded once its record is read
  };

  bool push(const Frame& frame) {
    if (depth == capacity) {
      size_t wanted = capacity == 0 ? 16 : capacity * 2;
      Frame* grown = static_cast<Frame*>(std::realloc(frames, wanted * sizeof(Frame)));
      if (grown == nullptr) return false;
      frames = grown;
      capacity = wanted;
    }
    frames[depth++] = frame;
    return true;
  }

  // A record whose reading is over: a member raises Loaded (its result is not used); the record of readRecord
  // gives its result.
  void endRecord(Chunk* chunk, bool member, bool ok) {
    if (member) {
      chunk->notify(ChunkEvent::Loaded, 0, 0);
    } else {
      recordResult = ok;
    }
  }

  // Reads the record's body and opens its attachments section ("0200"); false only when the stack cannot grow.
  bool beginRecord(Chunk* chunk, ChunkStream* stream, bool member) {
    stream->takeTag();
    ChunkStream* section = new (std::nothrow) ChunkStream(stream);
    if (section == nullptr) {
      endRecord(chunk, member, false);
      return true;
    }
    bool ok = chunk->readBody(section);
    delete section;
    dropInheritedTag(stream);
    if (!ok || stream->streamVersion() != Versions::V0200) {
      endRecord(chunk, member, ok);
      return true;
    }
    section = new (std::nothrow) ChunkStream(stream);
    if (section == nullptr) {
      endRecord(chunk, member, false);
      return true;
    }
    if (!push(Frame{chunk, stream, section, true, true, member})) {
      delete section;
      dropInheritedTag(stream);
      return false;
    }
    return true;
  }

  // One member of `owner`'s section: made, appended and its record begun; a tag without a chunk is skipped whole.
  bool beginMember(Chunk* owner, ChunkStream* stream, bool asAttachment) {
    Chunk* chunk = ChunkTypeRegistry::create(stream->peekTag());
    if (chunk == nullptr) {
      skipLegacyRecord(stream);
      return true;
    }
    if (asAttachment) {
      owner->appendAttachments(chunk);
    } else {
      owner->appendChildren(chunk);
    }
    return beginRecord(chunk, stream, true);
  }

  // Works the stack down to empty; false when it could not grow (the sections still open are closed by the
  // destructor).
  bool run() {
    while (depth > 0) {
      Frame& frame = frames[depth - 1];
      if (frame.section->peekTag() != Tags::End) {
        if (!beginMember(frame.owner, frame.section, frame.attachments)) return false;
        continue;
      }
      Chunk* owner = frame.owner;
      owner->onEvent(frame.attachments ? ChunkEvent::AttachmentsRead : ChunkEvent::ChildrenRead, 0, 0, owner);
      if (!frame.ownsSection) {
        --depth;
        continue;
      }
      delete frame.section;
      dropInheritedTag(frame.outer);
      if (frame.attachments) {
        frame.section = new (std::nothrow) ChunkStream(frame.outer);
        frame.attachments = false;
        if (frame.section != nullptr) continue;
        bool member = frame.member;
        --depth;
        endRecord(owner, member, false);
        continue;
      }
      bool member = frame.member;
      --depth;
      endRecord(owner, member, true);
    }
    return true;
  }

  Frame* frames = nullptr;
  size_t depth = 0;
  size_t capacity = 0;
  bool recordResult = true;
};

}  // namespace

bool Chunk::readLegacyRecord(ChunkStream* stream) {
  LegacyRecordReader reader;
  return reader.readRecord(this, stream);
}

bool Chunk::readChildren(ChunkStream* stream) {
  LegacyRecordReader reader;
  return reader.readSection(this, stream, false);
}

bool Chunk::readAttachments(ChunkStream* stream) {
  LegacyRecordReader reader;
  return reader.readSection(this, stream, true);
}

bool Chunk::readChild(ChunkStream* stream) { return readLegacyMember(stream, false); }

bool Chunk::readAttachment(ChunkStream* stream) { return readLegacyMember(stream, true); }

bool Chunk::readLegacyMember(ChunkStream* stream, bool asAttachment) {
  if (stream->peekTag() == Tags::End) return false;
  LegacyRecordReader reader;
  reader.readMember(this, stream, asAttachment);
  return true;
}

bool Chunk::writeRecord(ChunkStream* stream, int32_t parentIndex, int32_t asAttachment) {
  return writeRecord(stream, parentIndex, asAttachment != 0, LzMode::Optimal, false);
}

bool Chunk::writeRecordHead(ChunkStream* stream, int32_t parentIndex, bool asAttachment, uint8_t packingType,
                            int32_t bodyLength) {
  if (bodyLength < 0 || bodyLength > ChunkStream::kUnbounded - kRecordHeadBytes) return false;
  uint8_t packingByte = static_cast<uint8_t>((packingType & kPackingBits) | (asAttachment ? kAttachmentBit : 0));
  return stream->writeInt32(static_cast<int32_t>(tag())) == 4 &&
         stream->writeInt32(kRecordHeadBytes + bodyLength) == 4 && stream->writeInt32(parentIndex) == 4 &&
         stream->writeBytes(&packingByte, 1) == 1;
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

  bool ok = writeRecordHead(stream, parentIndex, asAttachment, packingType, outLength) &&
            (outLength == 0 || stream->writeBytes(out, outLength) == outLength);
  std::free(packed);
  std::free(body);
  return ok;
}
