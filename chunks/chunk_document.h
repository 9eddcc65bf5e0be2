// ChunkDocument: the root of a chunk tree (tag "CONB", its document is itself) and the loader of archives. Owns the
// tree, the object table (entries not owned) and the listener records. A document is used by one thread; its loads
// may wait on a memory pipe.
#pragma once

#include <cstdint>
#include <cstdio>

#include "chunks/chunk.h"
#include "streams/four_cc.h"
#include "streams/lz_format.h"

class BodySource;
class ChunkStream;
class MemoryPipe;
class PackedFile;
class SegmentedBuffer;

struct ListenerRecord {
  int32_t eventCode = 0;  // 0 listens to every event
  FourCC filter = 0;      // only senders that are a kind of this tag
  Chunk* listener = nullptr;
  ListenerRecord* next = nullptr;
};

class ChunkDocument : public Chunk {
 public:
  // Header check results.
  static constexpr int32_t kWrongMagic = -14;
  static constexpr int32_t kVersionTooNew = -13;
  static constexpr int32_t kNewerMinorVersion = -1;

  ChunkDocument();
  ~ChunkDocument() override;

  // Opens the archive in `pipe` through a PackedFile with an 8-byte raw header. 0 when no packed file can be opened.
  int32_t open(MemoryPipe* pipe, FourCC expectedVersion, FourCC expectedMagic);
  // Checks the header and reads every record. -14 wrong magic, -13 major version too new; otherwise 1 when the
  // records ended cleanly ("END " or the end of the data at a record boundary), 0 when cut short or damaged.
  int32_t load(PackedFile* file, FourCC expectedVersion, FourCC expectedMagic);

  int32_t takeIndex();
  void setEntry(int32_t i, Chunk* chunk);
  Chunk* entry(int32_t i) const;
  bool attach(Chunk* chunk, int32_t parentIndex, bool asAttachment);
  bool dispatch(Chunk* sender, int32_t code, int32_t a, int32_t b);
  // Appends a listener record.
  bool addListener(int32_t eventCode, FourCC filter, Chunk* listener);
  // Unlinks every record of `listener`; false when the list is empty. Safe from inside a listener's onEvent.
  bool removeListener(Chunk* listener);
  // Clears the table entry at the chunk's own index when it refers to that chunk (a destroyed chunk calls it, so no
  // later parent index can reach freed memory).
  void dropEntry(Chunk* chunk);

  int32_t headerStatus() const { return status; }
  FourCC archiveVersion() const { return version; }
  int32_t objectTableSize() const { return tableSize; }
  int32_t nextObjectIndex() const { return nextIndex; }

  // Writing. Saves the header (magic, version) and every chunk of the tree (children and attachments, any depth) as
  // current-framing records whose parent indices the reader resolves to the same tree, then "END ".
  struct SaveOptions {
    FourCC magic = Tags::InstallMagic;
    FourCC version = Versions::V0300;
    // Carry the top-level chunks in one "MSTR" record, keeping at most maxActive sub-streams open (0: all).
    bool multiStream = false;
    int32_t maxActive = 0;
    LzMode lzMode = LzMode::Optimal;
    // With multiStream: where the carried bodies are read from piece by piece (not owned; null: each is staged),
    // and the file the packed record waits in until its length is known (not owned; null: it is packed twice).
    BodySource* carriedBodies = nullptr;
    std::FILE* carriedSpool = nullptr;
  };
  // Through a PackedFile opened for writing (the caller finishes it); false on a failed write or a chunk whose body
  // cannot be written, and for a file that is not open for writing or a version below "0300" (the older framings
  // are read, never written).
  bool save(PackedFile* file, const SaveOptions& options);
  // The records alone (no header, no "END "), into any writing stream: the table indices the reader will give
  // start at 1, behind the document's 0.
  bool saveRecords(ChunkStream* stream, const SaveOptions& options);
  // As save(), into a file: scrambled with `seed`. False when the file cannot be written completely.
  bool saveToFile(const char* fileName, const SaveOptions& options, uint32_t seed);

 private:
  bool saveSubtree(ChunkStream* stream, Chunk* top, int32_t topParent, bool topIsAttachment, int32_t* nextIndex,
                   LzMode lzMode);
  void sweepListeners();
  // Unlinks and frees the listener records of `listener` (null: the ones a removal during a dispatch marked).
  void unlinkRecordsOf(const Chunk* listener);

  int32_t status = 0;
  int32_t nextIndex = 0;
  int32_t tableSize = 0;
  FourCC version = 0;
  Chunk** table = nullptr;
  ListenerRecord* listeners = nullptr;
  // Records removed while a dispatch walks the list are only marked (listener null) and unlinked afterwards.
  int32_t dispatchDepth = 0;
  bool listenersRemoved = false;
};
