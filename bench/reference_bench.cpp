// The decode core against a fast decoder of the same LZ bit format written apart from this project (the yardstick
// in ../shared/lz-reference, built with this program by the bench preset when that folder is there): both decode
// the packed corpus that `product_bench codecs` wrote, the same streams, in turn round after round, and each
// output is checked against the other's first. Prints one table row for bench/run:
//
//   reference_bench PACKED_CORPUS
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "bench/bench_corpus.h"
#include "lzformat.h"
#include "streams/lz_format.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

// The packed corpus: (unpacked size, packed bytes) per file, each body followed by the reference decoder's input
// margin (bytes it may read past the end).
bool readPackedCorpus(const char* path, std::vector<std::pair<size_t, Bytes>>* bodies) {
  Bytes all;
  if (!bench_corpus::readFile(path, &all)) return false;
  for (size_t at = 0; at + 8 <= all.size();) {
    uint32_t sizes[2];
    memcpy(sizes, all.data() + at, sizeof sizes);
    at += 8;
    if (sizes[1] > all.size() - at) return false;
    Bytes packed(all.begin() + static_cast<long>(at), all.begin() + static_cast<long>(at + sizes[1]));
    packed.resize(packed.size() + lz::kInSlack);
    bodies->emplace_back(sizes[0], std::move(packed));
    at += sizes[1];
  }
  return !bodies->empty();
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::pair<size_t, Bytes>> bodies;
  if (argc != 2 || !readPackedCorpus(argv[1], &bodies)) {
    fprintf(stderr, "usage: reference_bench PACKED_CORPUS (as product_bench codecs writes it)\n");
    return 2;
  }
  size_t total = 0, largest = 0;
  for (const auto& body : bodies) {
    total += body.first;
    largest = std::max(largest, body.first);
  }
  Bytes ours(largest + 65536), theirs(largest + lz::kOutSlack);
  auto core = [&](const std::pair<size_t, Bytes>& body) {
    LzMemoryDecoder decoder(body.second.data(), body.second.size() - lz::kInSlack);
    size_t n = 0;
    int32_t got;
    while ((got = decoder.read(ours.data() + n, 65536)) > 0) n += static_cast<size_t>(got);
    return n;
  };
  auto reference = [&](const std::pair<size_t, Bytes>& body) {
    return lz::decode_fast(body.second.data(), body.second.size() - lz::kInSlack, theirs.data(), body.first);
  };
  for (const auto& body : bodies) {
    size_t n = core(body);
    if (n != body.first || reference(body) != static_cast<ptrdiff_t>(n) || memcmp(ours.data(), theirs.data(), n) != 0) {
      fprintf(stderr, "reference_bench: the two decoders disagree on a body of %zu bytes\n", body.first);
      return 1;
    }
  }
  double best[2] = {1e30, 1e30}, spent = 0;
  for (int round = 0; round < 7 || spent < 2.0; ++round) {
    for (int path = 0; path < 2; ++path) {
      Clock::time_point start = Clock::now();
      for (const auto& body : bodies) {
        if (path == 0) {
          core(body);
        } else {
          reference(body);
        }
      }
      double s = std::chrono::duration<double>(Clock::now() - start).count();
      best[path] = std::min(best[path], s);
      spent += s;
    }
  }
  double coreMbs = total / 1e6 / best[0];
  double referenceMbs = total / 1e6 / best[1];
  printf("LZ decode\treference fast decoder (../shared/lz-reference), same streams\t-\t%.1f\t%.1f%% core\t-\t"
         "beside it core %.0f MB/s: core = %.3f x reference; goal >= 1.1 x\n",
         referenceMbs, 100.0 * referenceMbs / coreMbs, coreMbs, coreMbs / referenceMbs);
  return 0;
}
