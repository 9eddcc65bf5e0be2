// The LZ codec (packing type 1) on arbitrary bodies.
#include "fuzz/codec_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::decodeAll(1, data, size);
  return 0;
}
