// The multi-stream body as an LZ-packed record against the same body stored: the input is the body of one
// top-level "MSTR" record. Its reader decodes an LZ-packed body a page at a time and takes the blocks from there,
// a stored one block by block from the stream; both loads must give the same result, the same members (name,
// contents, completeness, object index, in order) and the same next object index, or the target stops.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "shell/file_chunk.h"
#include "streams/lz_codec.h"

namespace {

// What a load left (fuzz::loadedMembers), each member with its completeness, name and contents.
std::vector<uint8_t> loaded(const std::vector<uint8_t>& archive) {
  return fuzz::loadedMembers(archive, [](const FileChunk& member, std::vector<uint8_t>& out) {
    out.push_back(member.contentsComplete() ? 1 : 0);
    const char* name = member.name();
    if (name != nullptr) out.insert(out.end(), name, name + std::strlen(name) + 1);
    int32_t size = 0;
    const uint8_t* contents = member.contents(&size);
    fuzz::putWord(out, size);
    // A damaged size word may claim a huge block of zeros: its first and last bytes stand for it.
    if (contents != nullptr && size > 0) {
      out.insert(out.end(), contents, contents + (size < 4096 ? size : 4096));
      out.push_back(contents[size - 1]);
    }
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  LzCodec codec(nullptr, LzMode::Fast);
  int32_t packedSize = 0;
  uint8_t* packed = nullptr;
  if (!codec.encode(static_cast<int32_t>(size), data, &packedSize, &packed)) return 0;
  std::vector<uint8_t> stored = loaded(fuzz::multiStreamArchive(0, data, size));
  std::vector<uint8_t> lz = loaded(fuzz::multiStreamArchive(1, packed, static_cast<size_t>(packedSize)));
  std::free(packed);
  if (stored != lz) __builtin_trap();
  return 0;
}
