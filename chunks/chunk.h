// Chunk: base of every object stored in an archive, and a node of the chunk tree. A chunk owns both of its lists
// (children and attachments) and destroys them with itself; parent and document are plain references. This class
// also owns the on-disk framing of one record in versions "0100", "0200" and "0300". Used by one thread at a time.
#pragma once

#include <cstdint>

#include "streams/four_cc.h"
#include "streams/lz_format.h"

class ChunkDocument;
class ChunkStream;
struct ChunkType;

class Chunk {
 public:
  Chunk();
  // Stops listening, then destroys the children list (front to back), then the attachments list. A chunk still
  // linked into a parent's list must be detached first.
  virtual ~Chunk();
  Chunk(const Chunk&) = delete;
  Chunk& operator=(const Chunk&) = delete;

  // Body hooks of a chunk class.
  virtual bool readBody(ChunkStream* stream);
  virtual int32_t bodySize();
  virtual bool writeBody(ChunkStream* stream);
  virtual bool dataArrived(ChunkStream* stream, int32_t available, int32_t total, bool final);
  virtual int32_t onEvent(int32_t code, int32_t a, int32_t b, Chunk* sender);

  // A body that a multi-stream carries and reads only after its blocks (dataArrived said false) may be taken in
  // pieces instead, as its blocks arrive, by a chunk that answers true to takesBodyPieces (asked once, when
  // dataArrived has said false). takeBodyPiece(stream) is then called after each block with the record's stream,
  // where the calls before left it, and reads what it can of the bytes held; at the body's turn
  // finishBodyPieces(stream) is called instead of readBody and reads the rest. Together they leave the chunk as
  // one readBody over the whole body at that turn would (in between it may show what it has taken); the carrier
  // holds only the bytes not taken yet. A class that changes how readBody reads such a stream answers false.
  virtual bool takesBodyPieces() const { return false; }
  virtual void takeBodyPiece(ChunkStream*) {}
  virtual bool finishBodyPieces(ChunkStream* stream) { return readBody(stream); }

  // Type.
  bool setType(FourCC tag);
  FourCC tag() const;
  bool isA(FourCC tag) const;
  const ChunkType* chunkType() const { return type; }

  // Attributes.
  void setPacking(uint8_t value) { packing = value; }
  void setTuning(int32_t value) { tuning = value; }
  void setIndex(int32_t value) { index = value; }
  uint8_t packingType() const { return packing; }
  // The packing type a current-framing record of this chunk was read with (0 when not read from such a record).
  // Informational: writing uses the packing attribute.
  uint8_t recordPacking() const { return storedPacking; }
  // The length word of that record: parent index, packing byte and packed body (0 when not read from one).
  // Informational.
  int32_t recordLength() const { return storedLength; }
  int32_t tuningValue() const { return tuning; }
  int32_t objectIndex() const { return index; }

  // Tree links.
  ChunkDocument* ownerDocument() const { return document; }
  Chunk* parentChunk() const { return parent; }
  Chunk* firstChild() const { return children; }
  Chunk* firstAttachment() const { return attachments; }
  Chunk* nextSibling() const { return next; }
  void setNext(Chunk* chunk) { next = chunk; }

  void setDocument(ChunkDocument* doc) { document = doc; }
  void setDocumentRecursive(ChunkDocument* doc);
  // The append operations take ownership of the whole run (a chain through next) and raise Attached (1006) for
  // every chunk of the run and everything below it in children lists, in pre-order.
  void appendChildren(Chunk* run);
  void appendAttachments(Chunk* run);
  void appendSiblings(Chunk* run);
  // Unlinks the chunk from its parent's lists. False (document references cleared) when it is in neither.
  bool detach();
  // Pre-order successor of `chunk` within the run starting at `first`, following children lists only.
  static Chunk* nextInRun(Chunk* chunk, Chunk* first);
  bool notify(int32_t code, int32_t a, int32_t b);
  void stopListening();

  // Records.
  bool readRecord(ChunkStream* stream);
  bool readLegacyRecord(ChunkStream* stream);
  bool readChildren(ChunkStream* stream);
  bool readChild(ChunkStream* stream);
  bool readAttachments(ChunkStream* stream);
  bool readAttachment(ChunkStream* stream);
  // Writes this chunk's complete current-framing record: tag, length of what follows, parent index `parentIndex`,
  // packing byte (bit 7 when `asAttachment`, bits 0-6 the packing attribute), the body packed with that type's
  // codec (stored when there is none or packing does not make it smaller).
  bool writeRecord(ChunkStream* stream, int32_t parentIndex, int32_t asAttachment);
  // As above, packing type 1 with the given LZ encoder mode; `storeBody` writes the body stored (packing bits 0)
  // whatever the packing attribute, as a multi-stream carries it. False when writeBody fails, memory runs out or
  // the stream does not take every byte.
  bool writeRecord(ChunkStream* stream, int32_t parentIndex, bool asAttachment, LzMode lzMode, bool storeBody);
  // The 13 bytes before a current-framing record's body of `bodyLength` bytes (as written, packed or not): tag,
  // length word, parent index, packing byte. False when the length does not fit the length word or the stream does
  // not take every byte.
  bool writeRecordHead(ChunkStream* stream, int32_t parentIndex, bool asAttachment, uint8_t packingType,
                       int32_t bodyLength);

 private:
  // Appends a run to one of this chunk's two lists (children or attachments, with its remembered last chunk) and
  // announces it.
  void appendToList(Chunk*& list, Chunk*& tail, Chunk* run);
  // Links a run behind `last` (the last chunk of the list holding this chunk), gives it this chunk's parent,
  // updates the list's remembered last chunk when known, and announces the run.
  void linkBehind(Chunk* last, Chunk* run, Chunk** tail);
  // readChild / readAttachment: one legacy record made into a child or an attachment of this chunk.
  bool readLegacyMember(ChunkStream* stream, bool asAttachment);

 protected:
  // Destroys both lists now (children front to back, then attachments), without recursion, so a tree of any depth
  // can go.
  void destroyLists();

  ChunkDocument* document = nullptr;
  Chunk* parent = nullptr;
  Chunk* attachments = nullptr;
  Chunk* children = nullptr;
  Chunk* next = nullptr;
  // The last chunk of each list, so an append costs the same however long the list (null: not known, the list is
  // followed from its first chunk). A chunk linked behind it through setNext is still found.
  Chunk* lastChild = nullptr;
  Chunk* lastAttachment = nullptr;
  ChunkType* type = nullptr;
  int32_t tuning = 0;
  uint8_t packing = 0;
  uint8_t storedPacking = 0;
  int32_t storedLength = 0;
  int32_t index = 0;
};
