// Members that only check their bodies, read in place and copied to be decoded on worker threads, must come out the
// same from any decoded stream: the load's result, and every member's index, name, size field, held count, CRC-32,
// completeness and memory flag. The input is the decoded stream after the 8-byte header (version "0300"), scrambled
// by the writer's rule; every LZ body is copied (batches of a few hundred bytes), so short inputs reach the copies.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "chunks/chunk_type_registry.h"
#include "fuzz/fuzz_support.h"
#include "tools/checked_member.h"
#include "tools/thread_job_runner.h"

namespace {

std::vector<std::string> loadAndDescribe(const std::vector<uint8_t>& archive, int32_t* result) {
  MemoryPipe pipe;
  pipe.append(archive.data(), static_cast<int32_t>(archive.size()));
  pipe.setComplete(true);
  ChunkDocument document;
  *result = document.open(&pipe, Versions::V0300, Tags::InstallMagic);
  CheckedMember::decodePending();
  std::vector<std::string> seen;
  Chunk* first = document.firstChild();
  for (Chunk* chunk = first; chunk != nullptr; chunk = Chunk::nextInRun(chunk, first)) {
    if (!chunk->isA(Tags::File)) continue;
    const FileChunk* member = static_cast<const FileChunk*>(chunk);
    seen.push_back(std::to_string(member->objectIndex()) + " " + (member->name() != nullptr ? member->name() : "-") +
                   " " + std::to_string(member->contentSize()) + " " + std::to_string(member->heldSize()) + " " +
                   std::to_string(member->contentCrc()) + (member->contentsComplete() ? " whole" : " cut") +
                   (member->outOfMemory() ? " short" : ""));
  }
  return seen;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static ThreadJobRunner threads(3);
  static const bool once = [] {
    ChunkTypeRegistry::registerFactory(Tags::File, &CheckedMember::create);
    CheckedMember::setSizes(256, 1);
    return true;
  }();
  (void)once;
  const uint8_t header[8] = {'I', 'N', 'S', 'T', '0', '3', '0', '0'};
  std::vector<uint8_t> archive = fuzz::scramble(header, data, size);
  int32_t inPlace = 0;
  int32_t onThreads = 0;
  std::vector<std::string> alone = loadAndDescribe(archive, &inPlace);
  JobRunner::setDefault(&threads);
  std::vector<std::string> spread = loadAndDescribe(archive, &onThreads);
  JobRunner::setDefault(nullptr);
  if (inPlace != onThreads || alone != spread) __builtin_trap();
  return 0;
}
