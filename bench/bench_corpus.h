// The benchmarks' corpus: the files named in bench/corpus.list, read from the folder bench/make_corpus copied them
// into (each path's slashes made underscores), and a file packed by a codec. Header-only; the benchmarks own what
// they load.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "streams/chunk_codec.h"

namespace bench_corpus {

using Bytes = std::vector<uint8_t>;

struct CorpusFile {
  std::string name;
  Bytes data;
  Bytes packed[2];  // by LzMode: Optimal, Fast (filled by the benchmark that packs them)
};

inline bool readFile(const std::string& path, Bytes* out) {
  FILE* file = fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  // Read at its known size, as the tool reads an archive: a vector doubling its way up would leave the heap's
  // large-block threshold raised for the load measured after it.
  if (fseek(file, 0, SEEK_END) == 0) {
    const long size = ftell(file);
    if (size > 0) out->reserve(out->size() + static_cast<size_t>(size));
    fseek(file, 0, SEEK_SET);
  }
  uint8_t block[65536];
  size_t got;
  while ((got = fread(block, 1, sizeof block, file)) > 0) out->insert(out->end(), block, block + got);
  fclose(file);
  return true;
}

// Appends the listed files found in `dir` to `corpus`; false (with a message) when one is missing or of another size.
inline bool loadCorpus(const std::string& dir, const std::string& list, std::vector<CorpusFile>* corpus) {
  FILE* file = fopen(list.c_str(), "r");
  if (file == nullptr) return false;
  char line[4096];
  while (fgets(line, sizeof line, file) != nullptr) {
    char sum[80], path[3000];
    long size;
    if (sscanf(line, "%79s %ld %2999s", sum, &size, path) != 3) continue;
    std::string name = path + 1;
    for (char& c : name)
      if (c == '/') c = '_';
    CorpusFile entry;
    entry.name = name;
    if (!readFile(dir + "/" + name, &entry.data) || static_cast<long>(entry.data.size()) != size) {
      fprintf(stderr, "%s/%s: missing or of the wrong size; run bench/make_corpus %s\n", dir.c_str(), name.c_str(),
              dir.c_str());
      fclose(file);
      return false;
    }
    corpus->push_back(std::move(entry));
  }
  fclose(file);
  return !corpus->empty();
}

// `data` packed by `codec` into `out`; false when the codec refuses.
inline bool encodeWith(ChunkCodec& codec, const Bytes& data, Bytes* out) {
  int32_t length = 0;
  uint8_t* packed = nullptr;
  if (!codec.encode(static_cast<int32_t>(data.size()), data.data(), &length, &packed)) return false;
  out->assign(packed, packed + length);
  free(packed);
  return true;
}

}  // namespace bench_corpus
