// The record framings through a whole document load. The input is the decoded stream after the 8-byte header: its
// first byte picks the header's version ("0100", "0200", "0300", "0301"), the rest is scrambled by the writer's rule
// so that the fuzzer's bytes reach the chunk readers unchanged.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const char* const kVersions[] = {"0100", "0200", "0300", "0301"};
  const char* version = kVersions[data[0] % 4];
  uint8_t header[8] = {'I', 'N', 'S', 'T', 0, 0, 0, 0};
  for (int i = 0; i < 4; ++i) header[4 + i] = static_cast<uint8_t>(version[i]);
  fuzz::loadArchive(fuzz::scramble(header, data + 1, size - 1));
  return 0;
}
