// The packed-file layer: descrambling and, for versions below "0300", the legacy LZ body. The input is a whole raw
// archive; its version bytes choose the body format as they do for the document. A current body must read as the
// input's body bytes combined with the generator stepped byte by byte from the seed (word 1), whatever the
// declared size (word 3) makes the reader do: a large one has it find the generator's cycle first.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "streams/memory_pipe.h"
#include "streams/packed_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 20) return 0;
  MemoryPipe pipe;
  pipe.append(data, static_cast<int32_t>(size));
  pipe.setComplete(true);
  PackedFile* file = new PackedFile(&pipe, 8);
  uint8_t buffer[5000];
  if (file->isOpen() && file->read(buffer, 1, 8) == 8) {
    file->setVersion(static_cast<uint32_t>(buffer[4]) | static_cast<uint32_t>(buffer[5]) << 8 |
                     static_cast<uint32_t>(buffer[6]) << 16 | static_cast<uint32_t>(buffer[7]) << 24);
    // A legacy body decodes to a bounded multiple of its input; more output than that is a decoder that spins.
    int64_t limit = static_cast<int64_t>(size) * 400 + 65536;
    int64_t total = 0;
    int32_t got;
    const bool current = Versions::isCurrent(file->version());
    std::vector<uint8_t> body;
    while ((got = file->read(buffer, 1, sizeof buffer)) > 0) {
      total += got;
      if (total > limit) __builtin_trap();
      if (current) body.insert(body.end(), buffer, buffer + got);
    }
    if (current) {
      std::vector<uint8_t> expected;
      if (size > 20) expected.assign(data + 20, data + size);
      const uint32_t seed = size >= 12 ? static_cast<uint32_t>(data[8]) | static_cast<uint32_t>(data[9]) << 8 |
                                             static_cast<uint32_t>(data[10]) << 16 | static_cast<uint32_t>(data[11]) << 24
                                       : 0;
      PackedFile::scramble(expected.data(), static_cast<int32_t>(expected.size()), seed);
      if (body != expected) __builtin_trap();
    }
  }
  delete file;
  return 0;
}
