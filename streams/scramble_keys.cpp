/*
 * Produces key bytes in two alternating blocks and XORs them onto the caller's data. apply() uses
 * up the current block while a launched make() fills the other, and takeNext() waits, swaps them
 * and launches again. The generator state passes from one make() to the next through aheadState,
 * so at most one job may be outstanding.
 */
#include "streams/scramble_keys.h"

#include <new>

#include "streams/job_runner.h"
#include "streams/packed_file.h"

ScrambleKeys::ScrambleKeys(JobRunner& runner, uint32_t state) : runner(runner), aheadState(state) {
  blocks[0] = new (std::nothrow) uint8_t[kBlockBytes];
  blocks[1] = new (std::nothrow) uint8_t[kBlockBytes];
  zeros = new (std::nothrow) uint8_t[kZeroBytes]();
  // All three buffers or none: the nulls make isValid() false, and apply() must not be called
  // then.
  if (blocks[0] == nullptr || blocks[1] == nullptr || zeros == nullptr) {
    delete[] blocks[0];
    delete[] blocks[1];
    delete[] zeros;
    blocks[0] = blocks[1] = zeros = nullptr;
    return;
  }
  // The first block is made beside the reader's header, the second beside its first bytes.
  current = 1;
  // make() fills block 1 - current, here block 0; used starts at kBlockBytes, so the first apply()
  // swaps to it.
  made.store(false, std::memory_order_relaxed);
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
  uint8_t* block = self.blocks[1 - self.current];
  // The keys are what scrambling makes of zeros.
  for (int32_t at = 0; at < kBlockBytes; at += kZeroBytes) {
    self.aheadState = PackedFile::scramble(self.zeros, block + at, kZeroBytes, self.aheadState);
  }
  self.made.store(true, std::memory_order_release);
}

void ScrambleKeys::takeNext() {
  // Read before the wait, after which the flag would always be set and no slow turn would be
  // counted.
  slowTurns = made.load(std::memory_order_acquire) ? 0 : slowTurns + 1;
  runner.wait();
  launched = false;
  current = 1 - current;
  used = 0;
  // The block just swapped in is still used; with no further launch, aheadState stays at its end
  // for stateAfter().
  if (slowTurns >= kSlowTurns) {
    stopping = true;
    return;
  }
  made.store(false, std::memory_order_relaxed);
  runner.launch(&ScrambleKeys::make, this);
  launched = true;
}

int32_t ScrambleKeys::apply(const uint8_t* from, uint8_t* to, int32_t count) {
  int32_t done = 0;
  while (done < count) {
    if (used == kBlockBytes) {
      if (stopping) break;
      takeNext();
    }
    int32_t n = kBlockBytes - used < count - done ? kBlockBytes - used : count - done;
    const uint8_t* keys = blocks[current] + used;
    for (int32_t i = 0; i < n; ++i) to[done + i] = static_cast<uint8_t>(from[done + i] ^ keys[i]);
    used += n;
    done += n;
  }
  return done;
}
