// Members of a multi-stream taking their bodies in pieces against members that read them whole at their turn, both
// for members that only check and for members that keep their contents: the input is the body of one top-level
// "MSTR" record, stored. Each pair of loads must give the same result and the same members (name, size field, held
// count, CRC-32, completeness, contents, object index, in order) and the same next object index, or the target
// stops.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "chunks/chunk_type_registry.h"
#include "fuzz/fuzz_support.h"
#include "shell/crc32.h"
#include "shell/file_chunk.h"

namespace {

// A member that takes its body in pieces or not, whatever FileChunk itself would do.
class Member : public FileChunk {
 public:
  Member(bool keep, bool pieces) : FileChunk(keep), pieces(pieces) {}
  bool takesBodyPieces() const override { return pieces; }

 private:
  bool pieces;
};

// Which member the registry makes for the load under way.
bool keepContents = false;
bool inPieces = false;

Chunk* createMember() { return new (std::nothrow) Member(keepContents, inPieces); }

// What a load left (fuzz::loadedMembers), each member with everything it tells of its body.
std::vector<uint8_t> loaded(const std::vector<uint8_t>& archive, bool keep, bool pieces) {
  keepContents = keep;
  inPieces = pieces;
  return fuzz::loadedMembers(archive, [](const FileChunk& member, std::vector<uint8_t>& out) {
    out.push_back(static_cast<uint8_t>((member.contentsComplete() ? 1 : 0) | (member.outOfMemory() ? 2 : 0)));
    const char* name = member.name();
    if (name != nullptr) out.insert(out.end(), name, name + std::strlen(name) + 1);
    fuzz::putWord(out, member.contentSize());
    fuzz::putWord(out, member.heldSize());
    fuzz::putWord(out, static_cast<int32_t>(member.contentCrc()));
    int32_t count = -1;
    const uint8_t* contents = member.contents(&count);
    fuzz::putWord(out, count);
    if (contents != nullptr) {
      fuzz::putWord(out, static_cast<int32_t>(Crc32::update(0, contents, static_cast<size_t>(count))));
    }
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Registered at the first input, after every static registration: the latest factory for a tag wins.
  static const bool registered = ChunkTypeRegistry::registerFactory(Tags::File, &createMember);
  if (!registered || size > 1 << 16) return 0;
  const std::vector<uint8_t> archive = fuzz::multiStreamArchive(0, data, size);
  for (bool keep : {false, true}) {
    if (loaded(archive, keep, true) != loaded(archive, keep, false)) __builtin_trap();
  }
  return 0;
}
