// The archive tool's resource lookup in Windows executables.
#include <cstddef>
#include <cstdint>
#include <string>

#include "tools/pe_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  PeImage image(data, size);
  const uint8_t* found = nullptr;
  size_t foundSize = 0;
  std::string reason;
  if (image.findResource("BINARY", 113, &found, &foundSize, &reason)) {
    // The answer must lie inside the input.
    if (found < data || found + foundSize > data + size) __builtin_trap();
  }
  return 0;
}
