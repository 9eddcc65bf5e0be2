// The multi-stream body: the input is the body of one top-level "MSTR" record of a "0300" archive, followed by the
// end tag.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 20) return 0;
  std::vector<uint8_t> body;
  auto word = [&body](uint32_t v) {
    for (int i = 0; i < 4; ++i) body.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  word(Tags::MultiStream);
  word(static_cast<uint32_t>(size + 5));  // parent index, packing byte, body
  word(0);
  body.push_back(0);
  body.insert(body.end(), data, data + size);
  word(Tags::End);
  const uint8_t header[8] = {'I', 'N', 'S', 'T', '0', '3', '0', '0'};
  fuzz::loadArchive(fuzz::scramble(header, body.data(), body.size()));
  return 0;
}
