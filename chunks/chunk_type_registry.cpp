/*
 * Keeps factories and type nodes in two singly linked lists, inside one registry that is built on
 * first use and torn down once by release(). Registration, creation and type lookup call
 * instance() and then test `released` before touching a list, because instance() still returns the
 * storage after teardown. Lookups are linear scans: factories are prepended so that the newest
 * wins, type nodes are appended so that the first one stays at the head.
 */
#include "chunks/chunk_type_registry.h"

#include <cstdlib>
#include <new>

namespace {

// Both flags are constant-initialised, so they are valid before any module's dynamic initialisers run: a factory
// registered from another module's static initialiser finds a usable registry whatever the initialisation order.
bool constructed = false;
bool released = false;

// Raw bytes instead of a static object: no constructor runs at start-up over entries already
// registered, and no automatic destructor runs beside release().
alignas(ChunkTypeRegistry) unsigned char storage[sizeof(ChunkTypeRegistry)];

void releaseAtExit() { ChunkTypeRegistry::release(); }

}  // namespace

ChunkTypeRegistry& ChunkTypeRegistry::instance() {
  ChunkTypeRegistry* registry = reinterpret_cast<ChunkTypeRegistry*>(storage);
  if (!constructed && !released) {
    constructed = true;
    new (storage) ChunkTypeRegistry();
    // The container node goes in first so that it heads the list. If its allocation fails, root()
    // tries again as long as the list is empty.
    registry->types = new (std::nothrow) ChunkType;
    if (registry->types != nullptr) registry->types->tag = Tags::Container;
    std::atexit(releaseAtExit);
  }
  return *registry;
}

void ChunkTypeRegistry::release() {
  // Before first use this does nothing and leaves `released` false, so a later call can still
  // build the registry.
  if (!constructed || released) return;
  released = true;
  reinterpret_cast<ChunkTypeRegistry*>(storage)->~ChunkTypeRegistry();
}

bool ChunkTypeRegistry::isReleased() { return released; }

ChunkTypeRegistry::~ChunkTypeRegistry() {
  while (factories != nullptr) {
    FactoryEntry* entry = factories;
    factories = entry->next;
    delete entry;
  }
  while (types != nullptr) {
    ChunkType* node = types;
    types = node->next;
    delete node;
  }
}

bool ChunkTypeRegistry::registerFactory(FourCC tag, ChunkFactory factory) {
  ChunkTypeRegistry& registry = instance();
  if (released) return false;
  FactoryEntry* entry = new (std::nothrow) FactoryEntry;
  if (entry == nullptr) return false;
  entry->tag = tag;
  entry->factory = factory;
  entry->next = registry.factories;
  registry.factories = entry;
  return true;
}

bool ChunkTypeRegistry::hasFactory(FourCC tag) {
  ChunkTypeRegistry& registry = instance();
  if (released) return false;
  for (FactoryEntry* entry = registry.factories; entry != nullptr; entry = entry->next) {
    if (entry->tag == tag && entry->factory != nullptr) return true;
  }
  return false;
}

Chunk* ChunkTypeRegistry::create(FourCC tag) {
  ChunkTypeRegistry& registry = instance();
  if (released) return nullptr;
  for (FactoryEntry* entry = registry.factories; entry != nullptr; entry = entry->next) {
    // The first match ends the search: when the newest factory returns null, an older one for the
    // same tag is not tried.
    if (entry->tag == tag && entry->factory != nullptr) return entry->factory();
  }
  return nullptr;
}

ChunkType* ChunkTypeRegistry::typeOf(ChunkType* parent, FourCC tag) {
  ChunkTypeRegistry& registry = instance();
  if (released) return nullptr;
  ChunkType* last = nullptr;
  for (ChunkType* node = registry.types; node != nullptr; node = node->next) {
    // Both fields must match, so one tag under two parents gives two nodes.
    if (node->parent == parent && node->tag == tag) return node;
    last = node;
  }
  ChunkType* node = new (std::nothrow) ChunkType;
  if (node == nullptr) return nullptr;
  node->parent = parent;
  node->tag = tag;
  if (last == nullptr) {
    registry.types = node;
  } else {
    last->next = node;
  }
  return node;
}

FourCC ChunkTypeRegistry::tagOf(const ChunkType* type) {
  // After release every node is gone; a chunk still holding a pointer must not reach through it.
  if (type == nullptr || released) return 0;
  return type->tag;
}

bool ChunkTypeRegistry::isA(const ChunkType* type, FourCC tag) {
  // Must come before the loop, which would otherwise read freed nodes through the caller's
  // pointer.
  if (released) return false;
  for (; type != nullptr; type = type->parent) {
    if (type->tag == tag) return true;
  }
  return false;
}

ChunkType* ChunkTypeRegistry::root() {
  ChunkTypeRegistry& registry = instance();
  if (released) return nullptr;
  if (registry.types == nullptr) return typeOf(nullptr, Tags::Container);
  return registry.types;
}
