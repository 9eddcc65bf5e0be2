// LZ benchmarks over the payload-like corpus (bench/make_corpus): each file is packed on its own, as a chunk body
// would be. Prints the packed sizes per mode first, then the Google Benchmark table (bytes_per_second counts the
// unpacked bytes for every codec row).
//
//   lz_bench [corpus dir] [benchmark flags]
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_corpus.h"
#include "streams/chunk_stream.h"
#include "streams/lz_codec.h"
#include "streams/lz_format.h"
#include "streams/segmented_buffer.h"
#include "tools/thread_job_runner.h"

namespace {

using bench_corpus::Bytes;

using bench_corpus::CorpusFile;

// Filled once by main, which loads every file and packs it in both modes before any benchmark
// runs; the benchmarks only read it. The decoders rely on packed[0] being there already.
std::vector<CorpusFile> corpus;
// Unpacked size of the whole corpus. Each benchmark iteration handles every file once, so
// iterations times this is the byte count it reports.
size_t corpusBytes = 0;

// Meant to be called once: the loop sums the whole vector into corpusBytes, so a second call would
// count the earlier files again.
bool loadCorpus(const std::string& dir) {
  if (!bench_corpus::loadCorpus(dir, TORVIX_CORPUS_LIST, &corpus)) return false;
  for (const CorpusFile& file : corpus) corpusBytes += file.data.size();
  return true;
}

// A new codec for each call, so nothing carries over from one file to the next. `out` is replaced,
// not appended to, and is left alone when the codec refuses.
bool pack(const Bytes& data, LzMode mode, Bytes* out) {
  LzCodec codec(nullptr, mode);
  return bench_corpus::encodeWith(codec, data, out);
}

// Needs both packed forms of every file. A 1000-byte file packed to 400 and 420 bytes shows
// 40.00%, 42.00% and +5.00%, and counts as a ratio of 1.05 in the search for the worst.
void printSizes() {
  size_t totals[2] = {0, 0};
  double worst = 0;
  const char* worstName = "";
  printf("%-58s %10s %9s %9s %7s\n", "corpus file", "bytes", "optimal", "fast", "fast/opt");
  for (const CorpusFile& file : corpus) {
    double ratio = static_cast<double>(file.packed[1].size()) / static_cast<double>(file.packed[0].size());
    if (ratio > worst) {
      worst = ratio;
      // Points into the corpus entry's own string, which stays valid because the corpus does not
      // change while this runs.
      worstName = file.name.c_str();
    }
    printf("%-58s %10zu %8.2f%% %8.2f%% %+6.2f%%\n", file.name.c_str(), file.data.size(),
           100.0 * file.packed[0].size() / file.data.size(), 100.0 * file.packed[1].size() / file.data.size(),
           100.0 * file.packed[1].size() / file.packed[0].size() - 100.0);
    totals[0] += file.packed[0].size();
    totals[1] += file.packed[1].size();
  }
  // Ratios of the sums, so large files weigh more than they would in an average of the rows above.
  printf("%-58s %10zu %8.2f%% %8.2f%% %+6.2f%%\n", "total", corpusBytes, 100.0 * totals[0] / corpusBytes,
         100.0 * totals[1] / corpusBytes, 100.0 * totals[1] / totals[0] - 100.0);
  printf("packed bytes: optimal %zu, fast %zu (fast/optimal %.4f); largest fast/optimal %.4f, %s\n\n", totals[0],
         totals[1], static_cast<double>(totals[1]) / static_cast<double>(totals[0]), worst, worstName);
  fflush(stdout);
}

// The encoders on state.range(0) threads (1: the calling thread's own runner).
void encodeCorpus(benchmark::State& state, LzMode mode) {
  // Built before the timed loop, so setting the runner up is not part of the figure.
  ThreadJobRunner runner(static_cast<int32_t>(state.range(0)));
  if (state.range(0) > 1) JobRunner::setDefault(&runner);
  for (auto _ : state) {
    for (const CorpusFile& file : corpus) {
      LzCodec codec(nullptr, mode);
      int32_t length = 0;
      uint8_t* packed = nullptr;
      // The result is not looked at here because main has already packed each file in both modes
      // and stopped on a failure. The codec hands over a block that the caller must free.
      codec.encode(static_cast<int32_t>(file.data.size()), file.data.data(), &length, &packed);
      benchmark::DoNotOptimize(packed);
      free(packed);
    }
  }
  // The runner is a local, so the default must stop pointing at it before this function returns.
  JobRunner::setDefault(nullptr);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * corpusBytes));
}

// The threads the archive tool's encoders use by default here.
const int64_t kToolThreads = ThreadJobRunner::processors(8);

void BM_EncodeOptimal(benchmark::State& state) { encodeCorpus(state, LzMode::Optimal); }
void BM_EncodeFast(benchmark::State& state) { encodeCorpus(state, LzMode::Fast); }

// Decoding the way a chunk body is read: a root over a buffer holding the record's length word and packed body, the
// record's sub-stream bounded by that word, a packing stream of type 1 on it, and reads of `piece` bytes through it.
void BM_DecodeLzCodec(benchmark::State& state) {
  int32_t piece = static_cast<int32_t>(state.range(0));
  Bytes out(static_cast<size_t>(piece));
  bool ok = true;
  for (auto _ : state) {
    for (const CorpusFile& file : corpus) {
      // Copying the packed body into the buffer happens with the clock stopped; building the
      // streams, reading and tearing them down are timed.
      state.PauseTiming();
      const Bytes& packed = file.packed[0];
      SegmentedBuffer buffer;
      int32_t length = static_cast<int32_t>(packed.size());
      // The length word goes in first: a packed body of 1000 bytes makes 1004 bytes in the buffer,
      // and the record's sub-stream ends after the 1000.
      buffer.append(&length, 4);
      buffer.append(packed.data(), length);
      state.ResumeTiming();
      ChunkStream root(&buffer, false);
      ChunkStream* record = new ChunkStream(&root);
      ChunkStream* body = new ChunkStream(record, static_cast<int8_t>(1));
      size_t total = 0;
      int32_t got;
      while ((got = body->read(out.data(), piece)) > 0) total += static_cast<size_t>(got);
      // Each read overwrites the piece before it, so only the byte count can be checked here; main
      // has compared the contents.
      ok = ok && total == file.data.size();
      // Innermost first, since each stream reads from the one below it; root and then buffer
      // follow at the end of the scope.
      delete body;
      delete record;
    }
  }
  if (!ok) state.SkipWithError("decoded size differs");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * corpusBytes));
}

// Decodes the same packed bytes as BM_DecodeLzCodec but straight from memory, so the gap between
// the two rows is the cost of the stream layers.
void BM_DecodePlain(benchmark::State& state) {
  int32_t piece = static_cast<int32_t>(state.range(0));
  Bytes out(static_cast<size_t>(piece));
  bool ok = true;
  for (auto _ : state) {
    for (const CorpusFile& file : corpus) {
      const Bytes& packed = file.packed[0];
      LzMemoryDecoder decoder(packed.data(), packed.size());
      size_t total = 0;
      int32_t got;
      while ((got = decoder.read(out.data(), piece)) > 0) total += static_cast<size_t>(got);
      ok = ok && total == file.data.size();
    }
  }
  if (!ok) state.SkipWithError("decoded size differs");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * corpusBytes));
}

void BM_Memcpy(benchmark::State& state) {
  Bytes out(corpusBytes);
  for (auto _ : state) {
    size_t at = 0;
    for (const CorpusFile& file : corpus) {
      memcpy(out.data() + at, file.data.data(), file.data.size());
      at += file.data.size();
    }
    // Together with the clobber below, this makes the compiler carry out copies whose result
    // nobody reads.
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * corpusBytes));
}

BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);
// The optimal mode parses on the calling thread whatever the runner.
BENCHMARK(BM_EncodeOptimal)
    ->Arg(1)
    ->ArgName("threads")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);
// Real time matters here: the calling thread's CPU time would leave out work done on the runner's
// other threads. kToolThreads is defined above in this same file, so it is initialised before this
// registration uses it.
BENCHMARK(BM_EncodeFast)
    ->Arg(1)
    ->Arg(kToolThreads)
    ->ArgName("threads")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);
BENCHMARK(BM_DecodePlain)->Arg(4096)->Arg(65536)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeLzCodec)->Arg(4096)->Arg(65536)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  std::string dir = TORVIX_CORPUS_DIR;
  // A first argument without a leading dash is the corpus folder. Shifting argv past it leaves the
  // folder in the program name's place and only the flags behind it for benchmark::Initialize.
  if (argc > 1 && argv[1][0] != '-') {
    dir = argv[1];
    --argc;
    ++argv;
  }
  if (!loadCorpus(dir)) {
    fprintf(stderr, "no corpus in %s (bench/make_corpus %s builds it)\n", dir.c_str(), dir.c_str());
    return 1;
  }
  for (CorpusFile& file : corpus) {
    for (LzMode mode : {LzMode::Optimal, LzMode::Fast}) {
      Bytes& packed = file.packed[mode == LzMode::Optimal ? 0 : 1];
      Bytes back(file.data.size());
      // The order of the tests matters: packing fills `packed`, and only then can the decoder read
      // it. One read asks for the whole file, so a smaller count means the body ended early.
      if (!pack(file.data, mode, &packed) ||
          LzMemoryDecoder(packed.data(), packed.size()).read(back.data(), static_cast<int32_t>(back.size())) !=
              static_cast<int32_t>(back.size()) ||
          back != file.data) {
        fprintf(stderr, "%s: round trip failed\n", file.name.c_str());
        return 1;
      }
      // The bytes do not depend on the threads that parse.
      ThreadJobRunner runner(static_cast<int32_t>(kToolThreads));
      JobRunner::setDefault(&runner);
      Bytes threaded;
      bool same = pack(file.data, mode, &threaded) && threaded == packed;
      // Cleared before the result is tested, so neither the early return nor the next round leaves
      // the default on a destroyed runner.
      JobRunner::setDefault(nullptr);
      if (!same) {
        fprintf(stderr, "%s: %lld threads pack differently\n", file.name.c_str(), static_cast<long long>(kToolThreads));
        return 1;
      }
    }
  }
  printSizes();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
