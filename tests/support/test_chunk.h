// TestChunk: a chunk class for the library's tests. Its body is a length word and that many payload bytes (or
// nothing at all for the empty kind), so it reads back whatever packing carried it. It logs its own events, its
// dataArrived calls and its destruction into a log the test owns; EventLogTest is the fixture that owns one.
// Header-only; one thread.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <new>
#include <vector>

#include "chunks/chunk.h"
#include "chunks/chunk_document.h"
#include "chunks/chunk_type_registry.h"
#include "streams/chunk_stream.h"
#include "streams/four_cc.h"

namespace test_chunks {

// Tags of the test classes; each has its packing attribute fixed by its class, as real chunk classes do.
constexpr FourCC Stored = makeFourCC("TST0");
constexpr FourCC Lz = makeFourCC("TST1");
constexpr FourCC Rle = makeFourCC("TST2");
constexpr FourCC NoCodec = makeFourCC("TST5");  // packing 5: a type without a codec
constexpr FourCC Empty = makeFourCC("TSTE");    // writes no body at all
constexpr FourCC Progressive = makeFourCC("TSTP");  // answers true to dataArrived
constexpr FourCC Unknown = makeFourCC("UNKN");  // never registered

struct Entry {
  enum Kind { OwnEvent, Listened, DataArrived, ReadBody, Destroyed } kind;
  int32_t code;
  const Chunk* chunk;  // the chunk the entry is about (the sender for events)
  int32_t available;
  int32_t total;
  bool final;
};

// Where test chunks write what happens to them; null logs nothing.
inline std::vector<Entry>*& eventLog() {
  static std::vector<Entry>* log = nullptr;
  return log;
}

inline void logEntry(const Entry& entry) {
  if (eventLog() != nullptr) eventLog()->push_back(entry);
}

class TestChunk : public Chunk {
 public:
  explicit TestChunk(FourCC tag) {
    setType(tag);
    if (tag == Lz) setPacking(1);
    if (tag == Rle) setPacking(2);
    if (tag == NoCodec) setPacking(5);
  }
  ~TestChunk() override { logEntry({Entry::Destroyed, 0, this, 0, 0, false}); }

  bool readBody(ChunkStream* stream) override {
    ++bodyReads;
    logEntry({Entry::ReadBody, 0, this, 0, 0, false});
    if (tag() == Empty) return true;
    int32_t count = 0;
    stream->readInt32(&count);
    if (count < 0 || count > (64 << 20)) return false;
    payload.assign(static_cast<size_t>(count), 0);
    if (count > 0) stream->readBytes(payload.data(), count);
    return readResult;
  }
  int32_t bodySize() override { return tag() == Empty ? 0 : 4 + static_cast<int32_t>(payload.size()); }
  bool writeBody(ChunkStream* stream) override {
    if (tag() == Empty) return true;
    stream->writeInt32(static_cast<int32_t>(payload.size()));
    if (!payload.empty()) stream->writeBytes(payload.data(), static_cast<int32_t>(payload.size()));
    return writeResult;
  }
  bool dataArrived(ChunkStream* stream, int32_t available, int32_t total, bool final) override {
    logEntry({Entry::DataArrived, 0, this, available, total, final});
    if (tag() != Progressive) return false;
    // Consume what has arrived, as a progressive reader would.
    std::vector<uint8_t> bytes(static_cast<size_t>(available));
    if (available > 0) stream->readBytes(bytes.data(), available);
    streamed.insert(streamed.end(), bytes.begin(), bytes.end());
    return true;
  }
  int32_t onEvent(int32_t code, int32_t, int32_t, Chunk* sender) override {
    logEntry({Entry::OwnEvent, code, sender, 0, 0, false});
    return 0;
  }

  // Links a parent without entering its lists (the state detach reports as false).
  void setParentOnly(Chunk* chunk) { parent = chunk; }

  std::vector<uint8_t> payload;
  std::vector<uint8_t> streamed;
  int bodyReads = 0;
  bool readResult = true;
  bool writeResult = true;
};

// Listens to a document and logs what it is sent.
class LogListener : public Chunk {
 public:
  int32_t onEvent(int32_t code, int32_t, int32_t, Chunk* sender) override {
    logEntry({Entry::Listened, code, sender, 0, 0, false});
    received.push_back({code, sender});
    return 0;
  }
  struct Received {
    int32_t code;
    Chunk* sender;
  };
  std::vector<Received> received;
};

template <FourCC Tag>
Chunk* make() {
  return new (std::nothrow) TestChunk(Tag);
}

// Registers the test classes once per process.
inline bool registerAll() {
  static const bool done = ChunkTypeRegistry::registerFactory(Stored, &make<Stored>) &&
                           ChunkTypeRegistry::registerFactory(Lz, &make<Lz>) &&
                           ChunkTypeRegistry::registerFactory(Rle, &make<Rle>) &&
                           ChunkTypeRegistry::registerFactory(NoCodec, &make<NoCodec>) &&
                           ChunkTypeRegistry::registerFactory(Empty, &make<Empty>) &&
                           ChunkTypeRegistry::registerFactory(Progressive, &make<Progressive>);
  return done;
}

// The payload of `chunk`, which must be a TestChunk.
inline const std::vector<uint8_t>& payloadOf(const Chunk* chunk) {
  return static_cast<const TestChunk*>(chunk)->payload;
}

inline TestChunk* newChunk(FourCC tag, std::vector<uint8_t> payload = {}) {
  TestChunk* chunk = new TestChunk(tag);
  chunk->payload = std::move(payload);
  return chunk;
}

// Makes `document` object 0 of its own table, as a load does before the first record.
inline void enterAsRoot(ChunkDocument& document) {
  document.setIndex(document.takeIndex());
  document.setEntry(0, &document);
}

// A test whose test chunks log into its own `log`, with the test classes registered.
class EventLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(registerAll());
    eventLog() = &log;
  }
  void TearDown() override { eventLog() = nullptr; }

  std::vector<Entry> log;
};

}  // namespace test_chunks
