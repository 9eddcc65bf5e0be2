// The CRC-32 that every member's load computes, against the whole load: an archive is loaded from a memory pipe
// as the installer does, then the CRC-32 alone is run over the same member bytes. Prints one row of bench/run's
// table: the CRC's MB/s and its share of the load time.
//
//   crc_bench LABEL ARCHIVE
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_corpus.h"
#include "chunks/chunk_document.h"
#include "shell/crc32.h"
#include "shell/file_chunk.h"
#include "streams/memory_pipe.h"

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: crc_bench LABEL ARCHIVE\n");
    return 2;
  }
  Bytes archive;
  if (!bench_corpus::readFile(argv[2], &archive) || archive.empty()) {
    std::fprintf(stderr, "%s: cannot read\n", argv[2]);
    return 1;
  }
  double bestLoad = 1e30, bestCrc = 1e30, total = 0;
  size_t memberBytes = 0;
  // Kept, so the checksums are not optimised away.
  volatile uint32_t sink = 0;
  for (int run = 0; run < 5 || total < 1.5; ++run) {
    Clock::time_point start = Clock::now();
    MemoryPipe pipe;
    pipe.appendInBlocks(archive.data(), static_cast<int32_t>(archive.size()));
    pipe.setComplete(true);
    ChunkDocument document;
    if (document.open(&pipe, Versions::V0300, Tags::InstallMagic) != 1) {
      std::fprintf(stderr, "%s: does not load cleanly\n", argv[2]);
      return 1;
    }
    double load = secondsSince(start);
    // The same bytes again, through the CRC-32 alone, in the pieces the load hands it.
    start = Clock::now();
    memberBytes = 0;
    for (Chunk* chunk = document.firstChild(); chunk != nullptr; chunk = chunk->nextSibling()) {
      if (!chunk->isA(Tags::File)) continue;
      int32_t size = 0;
      const uint8_t* bytes = static_cast<FileChunk*>(chunk)->contents(&size);
      for (int32_t done = 0; done < size; done += 1 << 16) {
        sink = sink ^ Crc32::of(bytes + done, static_cast<size_t>(std::min(size - done, 1 << 16)));
      }
      memberBytes += static_cast<size_t>(size);
    }
    double crc = secondsSince(start);
    bestLoad = std::min(bestLoad, load);
    bestCrc = std::min(bestCrc, crc);
    total += load + crc;
  }
  std::printf("CRC-32 in the load\t%s\t-\t%.1f\t%.1f%% of the load\t-\t"
              "%.2f ms of a %.1f ms load (%.1f MB of members)\n", argv[1], memberBytes / 1e6 / bestCrc, 100.0 * bestCrc / bestLoad, bestCrc * 1e3, bestLoad * 1e3,
              memberBytes / 1e6);
  return 0;
}
