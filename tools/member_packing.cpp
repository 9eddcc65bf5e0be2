#include "tools/member_packing.h"

#include "chunks/chunk_event.h"

namespace {

// Parent index (4) and packing byte (1) come before the body in a record's length.
constexpr int32_t kRecordHeadBytes = 5;

const char* packingName(uint8_t packing) {
  switch (packing & 0x7F) {
    case 1:
      return "lz";
    case 2:
      return "rle";
    default:
      // Any other type is read as a plain view of the body.
      return "store";
  }
}

int64_t bodyBytes(const Chunk* chunk) {
  return chunk->recordLength() > kRecordHeadBytes ? chunk->recordLength() - kRecordHeadBytes : 0;
}

}  // namespace

int32_t MemberPacking::onEvent(int32_t code, int32_t, int32_t, Chunk* sender) {
  if (sender == nullptr) return 0;
  if (code == ChunkEvent::Attached && sender->isA(Tags::File)) {
    // A record's packing and length are known when its chunk is attached, before its body is read. A carried
    // record is attached by its multi-stream, and its body is read as it stands, without a record of its own.
    Entry entry;
    entry.member = sender;
    entry.index = sender->objectIndex();
    entry.ownPacking = sender->recordPacking();
    entry.packedBytes = bodyBytes(sender);
    total += entry.packedBytes;
    entries.push_back(entry);
  } else if (code == ChunkEvent::Loaded && sender->isA(Tags::MultiStream)) {
    // Its Loaded comes after it delivered the records it carried, which took the indices after its own.
    for (size_t i = firstUncarried; i < entries.size(); ++i) {
      if (entries[i].index <= sender->objectIndex()) continue;
      entries[i].carried = true;
      entries[i].carrierPacking = sender->recordPacking();
      total -= entries[i].packedBytes;
      entries[i].packedBytes = 0;
    }
    firstUncarried = entries.size();
    total += bodyBytes(sender);
  }
  return 0;
}

const MemberPacking::Entry* MemberPacking::find(const Chunk* member) const {
  // The latest entry: a chunk destroyed during the load may leave its address to a later one.
  for (size_t i = entries.size(); i > 0; --i) {
    if (entries[i - 1].member == member) return &entries[i - 1];
  }
  return nullptr;
}

std::string MemberPacking::label(const Entry& entry) const {
  if (wholeBody) return "lz (whole body)";
  if (!entry.carried) return packingName(entry.ownPacking);
  return std::string(packingName(entry.carrierPacking)) + " (MSTR)";
}
