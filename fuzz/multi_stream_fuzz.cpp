// The multi-stream body: the input is the body of one top-level "MSTR" record of a "0300" archive, followed by the
// end tag.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 20) return 0;
  fuzz::loadArchive(fuzz::multiStreamArchive(0, data, size));
  return 0;
}
