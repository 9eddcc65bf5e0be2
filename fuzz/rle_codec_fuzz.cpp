// The word run-length codec (packing type 2) on arbitrary bodies.
#include "fuzz/codec_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::decodeAll(2, data, size);
  return 0;
}
