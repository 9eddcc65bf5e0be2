#include "streams/scramble_keys.h"

#include <new>

#include "streams/job_runner.h"
#include "streams/packed_file.h"

ScrambleKeys::ScrambleKeys(JobRunner& runner, uint32_t state, int64_t count)
    : runner(runner), left(count > 0 ? count : 0), aheadState(state) {
  blocks[0] = new (std::nothrow) uint8_t[kBlockBytes];
  blocks[1] = new (std::nothrow) uint8_t[kBlockBytes];
  zeros = new (std::nothrow) uint8_t[kZeroBytes]();
  if (blocks[0] == nullptr || blocks[1] == nullptr || zeros == nullptr) {
    delete[] blocks[0];
    delete[] blocks[1];
    delete[] zeros;
    blocks[0] = blocks[1] = zeros = nullptr;
    return;
  }
  // The first block is made beside the reader's header, the second beside its first bytes.
  current = 1;
  if (left == 0) return;
  runner.launch(&ScrambleKeys::make, this);
  launched = true;
}

ScrambleKeys::~ScrambleKeys() {
  if (launched) runner.wait();
  delete[] blocks[0];
  delete[] blocks[1];
  delete[] zeros;
}

void ScrambleKeys::make(void* context, int32_t, int32_t) {
  ScrambleKeys& self = *static_cast<ScrambleKeys*>(context);
  const int32_t other = 1 - self.current;
  uint8_t* block = self.blocks[other];
  // The first block is short, so that the reader starts soon; the rest are whole.
  const int32_t most = self.firstMade ? kBlockBytes : kFirstBlockBytes;
  const int32_t length = self.left < most ? static_cast<int32_t>(self.left) : most;
  self.firstMade = true;
  // The keys are what scrambling makes of zeros.
  for (int32_t at = 0; at < length; at += kZeroBytes) {
    const int32_t piece = length - at < kZeroBytes ? length - at : kZeroBytes;
    self.aheadState = PackedFile::scramble(self.zeros, block + at, piece, self.aheadState);
  }
  self.filled[other] = length;
  self.left -= length;
}

void ScrambleKeys::takeNext() {
  runner.wait();
  launched = false;
  current = 1 - current;
  used = 0;
  if (left == 0) return;
  runner.launch(&ScrambleKeys::make, this);
  launched = true;
}

int32_t ScrambleKeys::apply(const uint8_t* from, uint8_t* to, int32_t count) {
  int32_t done = 0;
  while (done < count) {
    if (used == filled[current]) {
      if (!launched) break;
      takeNext();
    }
    int32_t n = filled[current] - used < count - done ? filled[current] - used : count - done;
    const uint8_t* keys = blocks[current] + used;
    for (int32_t i = 0; i < n; ++i) to[done + i] = static_cast<uint8_t>(from[done + i] ^ keys[i]);
    used += n;
    done += n;
  }
  return done;
}
