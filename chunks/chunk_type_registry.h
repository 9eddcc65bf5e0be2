// ChunkTypeRegistry: the one process-wide table that turns a FourCC read from an archive into a new chunk (through
// registered factories) and gives every chunk class a node in the type tree. Owns its factory entries and type
// nodes; node addresses are stable for the life of the process. Registrations come from static initialisers of any
// module, in any order (construct on first use); the registry is released at exit, after which it must not be used.
// No locks: registration during static initialisation, queries on the loading thread.
#pragma once

#include <cstdint>

#include "streams/four_cc.h"

class Chunk;

using ChunkFactory = Chunk* (*)();

struct ChunkType {
  ChunkType* parent = nullptr;
  FourCC tag = 0;
  ChunkType* next = nullptr;
};

struct FactoryEntry {
  FourCC tag = 0;
  ChunkFactory factory = nullptr;
  FactoryEntry* next = nullptr;
};

class ChunkTypeRegistry {
 public:
  // The registry, initialised on first use.
  static ChunkTypeRegistry& instance();

  // Adds a factory at the head of the list (a later registration shadows an earlier one). False without memory.
  static bool registerFactory(FourCC tag, ChunkFactory factory);
  // A new chunk from the latest factory for the tag, owned by the caller; null when none or out of memory.
  static Chunk* create(FourCC tag);
  // The node for (parent, tag), found or newly appended. Null parent: a root-level node ("CONT" is the root).
  static ChunkType* typeOf(ChunkType* parent, FourCC tag);
  static FourCC tagOf(const ChunkType* type);
  // The type or one of its ancestors has the tag; false for null.
  static bool isA(const ChunkType* type, FourCC tag);

  // The root node ("CONT").
  static ChunkType* root();
  // Whether create() would find a factory for the tag (the multi-stream writer predicts the reader's indices).
  static bool hasFactory(FourCC tag);

  // Frees every factory entry and type node now; the exit handler installed at first use calls it. Afterwards
  // registration fails, create and typeOf answer null, tagOf 0 and isA false; nothing is initialised again.
  static void release();
  static bool isReleased();

  virtual ~ChunkTypeRegistry();

 private:
  ChunkTypeRegistry() = default;
  ChunkType* types = nullptr;
  FactoryEntry* factories = nullptr;
};
