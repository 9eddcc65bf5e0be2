// Figures for bench/run: the codecs on the LZ corpus and whole-archive loads, one tab-separated table row per line
// (stage, case, size, MB/s, share of the reference, memory, note). bench/run collects these rows with its own
// (instpack, Wine start-up) into one table.
//
//   product_bench codecs CORPUS_DIR CORPUS_LIST [PACKED_CORPUS_OUT]
//       LZ sizes and encoders, the decoding paths, RLE, with a copy of 1 GiB (far beyond the caches, the steadier
//       yardstick) as the machine's figure; writes the optimal-packed corpus for `load`
//   product_bench load LABEL ARCHIVE [PACKED_CORPUS] [--warm-heap]
//       loads ARCHIVE from a MemoryPipe the way the installer does, the decode core timed in turn with it;
//       with --warm-heap the heap keeps what a load gives back, so the repeated loads write their members and pipe
//       blocks into memory already touched, as the decode core writes into its warm output buffer (the first load
//       still meets fresh memory; no memory figures, as such a heap holds everything)
//   product_bench core PACKED_CORPUS
//       the decode core, LzCodec with 4096 and 65536 B reads and the word run-length decoder on the packed corpus
//       (and on the same files packed by RleCodec), timed in turn: a quick loop for the decoding paths, and the core
//       figure bench/run sets the tool's verify against
//   product_bench pair LABEL ARCHIVE OTHER_LABEL OTHER_ARCHIVE
//       the loads of two archives (as `load` does them) in turn, and the first one's MB/s against the other's
//
// Peak memory of a load, against what it has to hold (A+M: archive + members): the process's peak resident bytes
// (VmHWM, started again before each load) beyond those it held before, and the highest sum of live blocks counted
// by this program's own malloc (every allocation of the library goes through it, operator new included); beside
// them what the heap holds from the system afterwards.
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_corpus.h"
#include "chunks/chunk_document.h"
#include "shell/file_chunk.h"
#include "streams/chunk_stream.h"
#include "streams/four_cc.h"
#include "streams/lz_codec.h"
#include "streams/lz_format.h"
#include "streams/memory_pipe.h"
#include "streams/packed_file.h"
#include "streams/rle_codec.h"
#include "streams/segmented_buffer.h"
#include "tools/thread_job_runner.h"

// ---- Counting allocator: glibc's own entry points under ours, sizes from malloc_usable_size.
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);
void* __libc_memalign(size_t, size_t);
}

namespace {
std::atomic<int64_t> liveBytes{0};
std::atomic<int64_t> peakBytes{0};

void noteAllocated(void* p) {
  if (p == nullptr) return;
  int64_t now = liveBytes.fetch_add(static_cast<int64_t>(malloc_usable_size(p))) +
                static_cast<int64_t>(malloc_usable_size(p));
  int64_t peak = peakBytes.load();
  while (now > peak && !peakBytes.compare_exchange_weak(peak, now)) {
  }
}
void noteFreed(void* p) {
  if (p != nullptr) liveBytes.fetch_sub(static_cast<int64_t>(malloc_usable_size(p)));
}
}  // namespace

extern "C" {
void* malloc(size_t size) {
  void* p = __libc_malloc(size);
  noteAllocated(p);
  return p;
}
void* calloc(size_t count, size_t size) {
  void* p = __libc_calloc(count, size);
  noteAllocated(p);
  return p;
}
void* realloc(void* old, size_t size) {
  int64_t before = old != nullptr ? static_cast<int64_t>(malloc_usable_size(old)) : 0;
  void* p = __libc_realloc(old, size);
  if (p == nullptr) return nullptr;
  liveBytes.fetch_sub(before);
  noteAllocated(p);
  return p;
}
void free(void* p) {
  noteFreed(p);
  __libc_free(p);
}
void* memalign(size_t alignment, size_t size) {
  void* p = __libc_memalign(alignment, size);
  noteAllocated(p);
  return p;
}
void* aligned_alloc(size_t alignment, size_t size) { return memalign(alignment, size); }
int posix_memalign(void** out, size_t alignment, size_t size) {
  void* p = memalign(alignment, size);
  if (p == nullptr) return 12;  // ENOMEM
  *out = p;
  return 0;
}
}

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Runs `body` until at least `minSeconds` have passed (and at least `minRuns` times); the best run's seconds.
template <class Body>
double bestSeconds(Body body, double minSeconds = 0.6, int minRuns = 3) {
  double best = 1e30;
  double total = 0;
  for (int run = 0; run < minRuns || total < minSeconds; ++run) {
    Clock::time_point start = Clock::now();
    body();
    double s = secondsSince(start);
    best = std::min(best, s);
    total += s;
  }
  return best;
}

double mbPerSecond(size_t bytes, double seconds) { return bytes / 1e6 / seconds; }

void row(const char* stage, const std::string& label, const std::string& size, double mbs, const std::string& share,
         const std::string& memory, const std::string& note) {
  printf("%s\t%s\t%s\t%.1f\t%s\t%s\t%s\n", stage, label.c_str(), size.empty() ? "-" : size.c_str(), mbs,
         share.empty() ? "-" : share.c_str(), memory.empty() ? "-" : memory.c_str(), note.empty() ? "-" : note.c_str());
  fflush(stdout);
}

std::string percent(double part, double whole) {
  char text[32];
  snprintf(text, sizeof text, "%.1f%%", 100.0 * part / whole);
  return text;
}

using bench_corpus::readFile;

// A copy of 1 GiB into memory already touched, far beyond every cache: MB/s of the best of three. The copy of a
// corpus that fits the caches moves with the machine's state far more than the decoders do.
double outOfCacheCopy() {
  const size_t size = size_t(1) << 30;
  uint8_t* from = static_cast<uint8_t*>(malloc(size));
  uint8_t* to = static_cast<uint8_t*>(malloc(size));
  if (from == nullptr || to == nullptr) {
    free(from);
    free(to);
    return 0;
  }
  memset(from, 1, size);
  memset(to, 2, size);
  double seconds = bestSeconds(
      [&] {
        memcpy(to, from, size);
        __asm__ __volatile__("" : : "r"(to) : "memory");
      },
      0, 3);
  free(from);
  free(to);
  return mbPerSecond(size, seconds);
}

// The decode core on one packed body held in memory: what every LZ figure is set against beside memcpy.
size_t decodeCore(const uint8_t* packed, size_t size, uint8_t* out) {
  LzMemoryDecoder d(packed, size);
  size_t n = 0;
  int32_t got;
  while ((got = d.read(out + n, 65536)) > 0) n += static_cast<size_t>(got);
  return n;
}

using bench_corpus::CorpusFile;
using bench_corpus::loadCorpus;

using bench_corpus::encodeWith;

// A record's body read the way the chunk reader reads it: a root over a buffer with the length word and the
// packed bytes, the record's sub-stream, a packing stream of `type` on it, reads of `piece` bytes.
size_t readThroughStreams(const Bytes& packed, int8_t type, int32_t piece, uint8_t* out) {
  SegmentedBuffer buffer;
  int32_t length = static_cast<int32_t>(packed.size());
  buffer.append(&length, 4);
  buffer.append(packed.data(), length);
  ChunkStream root(&buffer, false);
  ChunkStream* record = new ChunkStream(&root);
  ChunkStream* body = new ChunkStream(record, type);
  size_t total = 0;
  int32_t got;
  while ((got = body->read(out + total, piece)) > 0) total += static_cast<size_t>(got);
  delete body;
  delete record;
  return total;
}

int codecs(const std::string& dir, const std::string& list, const std::string& plainFile) {
  std::vector<CorpusFile> corpus;
  if (!loadCorpus(dir, list, &corpus)) {
    fprintf(stderr, "no corpus in %s\n", dir.c_str());
    return 1;
  }
  size_t total = 0, largest = 0;
  for (const CorpusFile& f : corpus) {
    total += f.data.size();
    largest = std::max(largest, f.data.size());
  }
  char corpusNote[64];
  snprintf(corpusNote, sizeof corpusNote, "corpus %zu files, %.2f MB", corpus.size(), total / 1e6);

  Bytes all;
  for (const CorpusFile& f : corpus) all.insert(all.end(), f.data.begin(), f.data.end());
  double memcpyMbs = outOfCacheCopy();
  row("yardstick", "memcpy of 1 GiB (out of cache)", "", memcpyMbs, "100% memcpy", "", corpusNote);

  // Encoders, each file packed on its own as a chunk body would be.
  const char* modeNames[2] = {"optimal", "fast"};
  size_t packedTotal[2] = {0, 0};
  for (int m = 0; m < 2; ++m) {
    LzMode mode = m == 0 ? LzMode::Optimal : LzMode::Fast;
    double seconds = bestSeconds(
        [&] {
          for (CorpusFile& f : corpus) {
            LzCodec codec(nullptr, mode);
            encodeWith(codec, f.data, &f.packed[m]);
          }
        },
        m == 0 ? 2.0 : 1.0, 2);
    for (const CorpusFile& f : corpus) packedTotal[m] += f.packed[m].size();
    row("LZ encode", std::string("LzCodec::encode ") + modeNames[m], percent(packedTotal[m], total),
        mbPerSecond(total, seconds), percent(mbPerSecond(total, seconds), memcpyMbs) + " memcpy", "",
        std::to_string(packedTotal[m]) + " bytes");
  }
  {
    // The fast mode as instpack runs it, on its threads (the same bytes as on one).
    ThreadJobRunner runner(ThreadJobRunner::processors(8));
    JobRunner::setDefault(&runner);
    size_t threadedTotal = 0;
    Bytes threaded;
    double seconds = bestSeconds(
        [&] {
          threadedTotal = 0;
          for (CorpusFile& f : corpus) {
            LzCodec codec(nullptr, LzMode::Fast);
            encodeWith(codec, f.data, &threaded);
            threadedTotal += threaded.size();
          }
        },
        1.0, 2);
    JobRunner::setDefault(nullptr);
    row("LZ encode", "LzCodec::encode fast, " + std::to_string(runner.workers()) + " threads",
        percent(threadedTotal, total), mbPerSecond(total, seconds),
        percent(mbPerSecond(total, seconds), memcpyMbs) + " memcpy", "",
        std::to_string(threadedTotal) + " bytes" + (threadedTotal == packedTotal[1] ? "" : " (differs!)"));
  }

  // Decoding the optimal output. Every path is checked against the input before it is timed.
  Bytes out(largest + 65536);
  auto checked = [&](const char* what, auto decodeOne) {
    for (const CorpusFile& f : corpus) {
      size_t got = decodeOne(f, out.data());
      if (got != f.data.size() || memcmp(out.data(), f.data.data(), got) != 0) {
        fprintf(stderr, "%s: %s decodes wrongly\n", what, f.name.c_str());
        exit(1);
      }
    }
    return bestSeconds([&] {
      for (const CorpusFile& f : corpus) decodeOne(f, out.data());
    });
  };
  double core = mbPerSecond(total, checked("LzMemoryDecoder", [](const CorpusFile& f, uint8_t* o) {
                               return decodeCore(f.packed[0].data(), f.packed[0].size(), o);
                             }));
  row("LZ decode", "core: LzMemoryDecoder (lz_format), 64 KiB reads", "", core, percent(core, memcpyMbs) + " memcpy",
      "", "");
  for (int32_t piece : {4096, 65536}) {
    double mbs = mbPerSecond(total, checked("LzCodec", [piece](const CorpusFile& f, uint8_t* o) {
                               return readThroughStreams(f.packed[0], 1, piece, o);
                             }));
    row("LZ decode", "LzCodec: root > record > type 1, " + std::to_string(piece) + " B reads", "", mbs,
        percent(mbs, memcpyMbs) + " memcpy", "",
        percent(mbs, core) + " of core");
  }

  // The legacy body: one "0200" archive holding the whole corpus, written by PackedFile and read back from a pipe.
  // Zero bytes behind the archive keep the pipe from reaching its end (and its 64 ms end-of-data wait) before the
  // end token, so the figure is the decoding alone.
  {
    char path[] = "/tmp/product_bench_legacyXXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) return 1;
    close(fd);
    {
      PackedFile writer(path, 8, Versions::V0200);
      writer.write("INST0200", 1, 8);
      writer.write(all.data(), 1, static_cast<int32_t>(all.size()));
      if (!writer.finish()) {
        fprintf(stderr, "legacy archive not written\n");
        return 1;
      }
    }
    Bytes archive;
    readFile(path, &archive);
    unlink(path);
    Bytes decoded(all.size() + 4096);
    auto readLegacy = [&]() {
      MemoryPipe pipe;
      pipe.append(archive.data(), static_cast<int32_t>(archive.size()));
      Bytes pad(8192, 0);
      pipe.append(pad.data(), static_cast<int32_t>(pad.size()));
      pipe.setComplete(true);
      PackedFile file(&pipe, 8);
      uint8_t header[8];
      file.read(header, 1, 8);
      file.setVersion(Versions::V0200);
      size_t n = 0;
      int32_t got;
      while (n < all.size() && (got = file.read(decoded.data() + n, 1, 4096)) > 0) n += static_cast<size_t>(got);
      return n;
    };
    if (readLegacy() != all.size() || memcmp(decoded.data(), all.data(), all.size()) != 0) {
      fprintf(stderr, "legacy body decodes wrongly\n");
      return 1;
    }
    double mbs = mbPerSecond(total, bestSeconds(readLegacy));
    row("LZ decode", "PackedFile \"0200\" body from a pipe, 4096 B reads", percent(archive.size(), total), mbs,
        percent(mbs, memcpyMbs) + " memcpy", "", percent(mbs, core) + " of core; descrambling included; one body");
  }

  // RLE, each file on its own (word runs are rare in this corpus: the figure is the literal path).
  {
    std::vector<Bytes> packed(corpus.size());
    double seconds = bestSeconds([&] {
      for (size_t i = 0; i < corpus.size(); ++i) {
        RleCodec codec(nullptr);
        encodeWith(codec, corpus[i].data, &packed[i]);
      }
    });
    size_t packedBytes = 0;
    for (const Bytes& p : packed) packedBytes += p.size();
    row("RLE", "RleCodec::encode", percent(packedBytes, total), mbPerSecond(total, seconds),
        percent(mbPerSecond(total, seconds), memcpyMbs) + " memcpy", "", "");
    for (int32_t piece : {4096, 65536}) {
      for (size_t i = 0; i < corpus.size(); ++i) {
        size_t got = readThroughStreams(packed[i], 2, piece, out.data());
        if (got < corpus[i].data.size() || memcmp(out.data(), corpus[i].data.data(), corpus[i].data.size()) != 0) {
          fprintf(stderr, "RLE: %s decodes wrongly\n", corpus[i].name.c_str());
          return 1;
        }
      }
      double mbs = mbPerSecond(total, bestSeconds([&] {
                                 for (size_t i = 0; i < corpus.size(); ++i)
                                   readThroughStreams(packed[i], 2, piece, out.data());
                               }));
      row("RLE", "RleCodec: root > record > type 2, " + std::to_string(piece) + " B reads", "", mbs,
          percent(mbs, memcpyMbs) + " memcpy", "", "");
    }
  }
  // What the load rows are measured against: the packed corpus, for the decode core beside each load.
  if (!plainFile.empty()) {
    FILE* file = fopen(plainFile.c_str(), "wb");
    if (file == nullptr) return 1;
    for (const CorpusFile& f : corpus) {
      uint32_t sizes[2] = {static_cast<uint32_t>(f.data.size()), static_cast<uint32_t>(f.packed[0].size())};
      fwrite(sizes, sizeof sizes, 1, file);
      fwrite(f.packed[0].data(), 1, f.packed[0].size(), file);
    }
    if (fclose(file) != 0) return 1;
  }
  return 0;
}

// ---- Whole archives: the installer's path (a pipe holding a copy of the archive, the document's load, the pipe
// destroyed afterwards), the tree kept until the figures are taken.
struct LoadResult {
  int32_t status = 0;
  size_t members = 0;
  size_t memberBytes = 0;
  int64_t peakBeyondCopy = 0;
  int64_t peakRssGrowth = -1;  // the process's peak resident bytes during the load beyond those before it
  int64_t heapHeld = 0;        // bytes the heap holds from the system once the load is done (tree still kept)
};

// A figure of /proc/self/status ("VmRSS", "VmHWM") in bytes; -1 when it cannot be read.
int64_t statusBytes(const char* field) {
  FILE* file = fopen("/proc/self/status", "r");
  if (file == nullptr) return -1;
  char line[256];
  int64_t value = -1;
  size_t length = strlen(field);
  while (fgets(line, sizeof line, file) != nullptr) {
    if (strncmp(line, field, length) == 0 && line[length] == ':') {
      value = atoll(line + length + 1) * 1024;
      break;
    }
  }
  fclose(file);
  return value;
}

// Starts the process's peak resident figure (VmHWM) again from what it holds now; false where the system cannot.
bool resetPeakRss() {
  FILE* file = fopen("/proc/self/clear_refs", "w");
  if (file == nullptr) return false;
  bool ok = fputs("5", file) >= 0;
  return fclose(file) == 0 && ok;
}

LoadResult loadOnce(const Bytes& archive) {
  LoadResult result;
  bool peakReset = resetPeakRss();
  int64_t rssBefore = statusBytes("VmRSS");
  int64_t before = liveBytes.load();
  peakBytes.store(before);
  MemoryPipe* pipe = new MemoryPipe();
  // As the installer fills it: the archive's bytes lent to the pipe, not copied.
  pipe->lend(archive.data(), static_cast<int32_t>(archive.size()));
  pipe->setComplete(true);
  ChunkDocument* document = new ChunkDocument();
  result.status = document->open(pipe, Versions::V0300, Tags::InstallMagic);
  delete pipe;
  result.peakBeyondCopy = peakBytes.load() - before;
  int64_t peakRss = statusBytes("VmHWM");
  if (peakReset && rssBefore >= 0 && peakRss >= 0) result.peakRssGrowth = peakRss - rssBefore;
  struct mallinfo2 info = mallinfo2();
  result.heapHeld = static_cast<int64_t>(info.arena + info.hblkhd);
  for (Chunk* chunk = document->firstChild(); chunk != nullptr; chunk = chunk->nextSibling()) {
    if (!chunk->isA(Tags::File)) continue;
    ++result.members;
    result.memberBytes += static_cast<size_t>(static_cast<FileChunk*>(chunk)->contentSize());
  }
  delete document;
  return result;
}

// The packed corpus that `codecs` wrote: (unpacked size, packed size, packed bytes) per file.
struct PackedCorpus {
  std::vector<std::pair<size_t, Bytes>> bodies;
  size_t unpacked = 0;
  size_t largest = 0;
};

bool readPackedCorpus(const std::string& path, PackedCorpus* corpus) {
  Bytes all;
  if (!readFile(path, &all)) return false;
  for (size_t at = 0; at + 8 <= all.size();) {
    uint32_t sizes[2];
    memcpy(sizes, all.data() + at, sizeof sizes);
    at += 8;
    if (sizes[1] > all.size() - at) return false;
    corpus->bodies.emplace_back(sizes[0], Bytes(all.begin() + at, all.begin() + at + sizes[1]));
    corpus->unpacked += sizes[0];
    corpus->largest = std::max<size_t>(corpus->largest, sizes[0]);
    at += sizes[1];
  }
  return !corpus->bodies.empty();
}

int load(const std::string& label, const std::string& path, const std::string& plainPath, bool warmHeap) {
  if (warmHeap) {
    // Nothing given back to the system: no trimming of the heap's top, and blocks up to the allocator's largest
    // threshold (32 MiB) from the heap instead of mappings of their own.
    mallopt(M_TRIM_THRESHOLD, INT32_MAX);
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
  }
  Bytes archive;
  if (!readFile(path, &archive) || archive.empty()) {
    fprintf(stderr, "%s: cannot read\n", path.c_str());
    return 1;
  }
  // The first load meets a heap that no load has shaped yet, as the installer's one load does; the best of the
  // repeated loads below also reuses what the previous load gave back.
  Clock::time_point firstStart = Clock::now();
  LoadResult first = loadOnce(archive);
  double firstSeconds = secondsSince(firstStart);
  if (first.status != 1) {
    fprintf(stderr, "%s: load result %d\n", path.c_str(), first.status);
    return 1;
  }
  // The decode core is timed in turn with the loads, so both see the same state of a shared machine.
  PackedCorpus plain;
  bool withCore = !plainPath.empty() && readPackedCorpus(plainPath, &plain);
  Bytes out(plain.largest + 65536);
  double best = 1e30, bestCore = 1e30, total = 0;
  for (int run = 0; run < 5 || total < 1.5; ++run) {
    Clock::time_point start = Clock::now();
    loadOnce(archive);
    double s = secondsSince(start);
    best = std::min(best, s);
    total += s;
    if (withCore) {
      start = Clock::now();
      for (const auto& body : plain.bodies) decodeCore(body.second.data(), body.second.size(), out.data());
      double p = secondsSince(start);
      bestCore = std::min(bestCore, p);
      total += p;
    }
  }
  double mbs = mbPerSecond(first.memberBytes, best);
  double coreMbs = withCore ? mbPerSecond(plain.unpacked, bestCore) : 0;
  char size[64], memory[200], note[200], share[64];
  snprintf(size, sizeof size, "%.1f%%", 100.0 * archive.size() / first.memberBytes);
  double need = static_cast<double>(archive.size() + first.memberBytes);
  char rss[96] = "RSS not measured";
  if (first.peakRssGrowth >= 0)
    snprintf(rss, sizeof rss, "RSS %.2f MiB = A+M %+.2f MiB", first.peakRssGrowth / 1048576.0,
             (first.peakRssGrowth - need) / 1048576.0);
  if (warmHeap) {
    // A heap that keeps everything says nothing about what a load holds: that is the row without it.
    snprintf(memory, sizeof memory, "-");
  } else {
    snprintf(memory, sizeof memory, "%s; live %.2f MiB = A+M %+.2f MiB; heap holds %.2f MiB", rss,
             first.peakBeyondCopy / 1048576.0, (first.peakBeyondCopy - need) / 1048576.0,
             first.heapHeld / 1048576.0);
  }
  snprintf(note, sizeof note,
           "%zu members, %.1f ms a load (first %.1f), %.2f ms/MB; beside it core %.0f MB/s", first.members, best * 1e3,
           firstSeconds * 1e3, best * 1e3 / (first.memberBytes / 1e6), coreMbs);
  snprintf(share, sizeof share, "%.1f%% core", withCore ? 100.0 * mbs / coreMbs : 0.0);
  row("archive load", label, size, mbs, withCore ? share : "", memory, note);
  return 0;
}

// The decode core, the codec's reads and the word run-length decoder on the packed corpus that `codecs` wrote (the
// same files packed by RleCodec for the last), in turn round after round so all see the same state of a shared
// machine; each path checked for its bytes first.
int core(const std::string& plainPath) {
  PackedCorpus plain;
  if (!readPackedCorpus(plainPath, &plain)) {
    fprintf(stderr, "%s: cannot read the packed corpus\n", plainPath.c_str());
    return 1;
  }
  Bytes out(plain.largest + 65536);
  std::vector<Bytes> unpacked, rlePacked;
  for (const auto& body : plain.bodies) {
    size_t n = decodeCore(body.second.data(), body.second.size(), out.data());
    unpacked.emplace_back(out.begin(), out.begin() + static_cast<long>(n));
    RleCodec codec(nullptr);
    rlePacked.emplace_back();
    bench_corpus::encodeWith(codec, unpacked.back(), &rlePacked.back());
  }
  auto lzCodecAll = [&](int32_t piece) {
    size_t total = 0;
    for (const auto& body : plain.bodies) total += readThroughStreams(body.second, 1, piece, out.data());
    return total;
  };
  auto coreAll = [&]() {
    size_t total = 0;
    for (const auto& body : plain.bodies) total += decodeCore(body.second.data(), body.second.size(), out.data());
    return total;
  };
  auto rleAll = [&]() {
    size_t total = 0;
    for (const Bytes& packed : rlePacked) total += readThroughStreams(packed, 2, 65536, out.data());
    return total;
  };
  if (coreAll() != plain.unpacked || lzCodecAll(4096) != plain.unpacked || lzCodecAll(65536) != plain.unpacked) {
    fprintf(stderr, "%s: a path decodes to the wrong size\n", plainPath.c_str());
    return 1;
  }
  for (size_t i = 0; i < unpacked.size(); ++i) {
    if (readThroughStreams(rlePacked[i], 2, 65536, out.data()) != unpacked[i].size() ||
        memcmp(out.data(), unpacked[i].data(), unpacked[i].size()) != 0) {
      fprintf(stderr, "RLE: a file decodes wrongly\n");
      return 1;
    }
  }
  double best[4] = {1e30, 1e30, 1e30, 1e30}, total = 0;
  for (int run = 0; run < 7 || total < 2.0; ++run) {
    for (int path = 0; path < 4; ++path) {
      Clock::time_point start = Clock::now();
      if (path == 0) {
        coreAll();
      } else if (path == 3) {
        rleAll();
      } else {
        lzCodecAll(path == 1 ? 4096 : 65536);
      }
      double s = secondsSince(start);
      best[path] = std::min(best[path], s);
      total += s;
    }
  }
  double coreMbs = mbPerSecond(plain.unpacked, best[0]);
  row("LZ decode", "core: LzMemoryDecoder (lz_format), 64 KiB reads", "", coreMbs, "100.0% core", "",
      "timed in turn with the rows below");
  for (int path = 1; path < 3; ++path) {
    double mbs = mbPerSecond(plain.unpacked, best[path]);
    row("LZ decode", std::string("LzCodec: root > record > type 1, ") + (path == 1 ? "4096" : "65536") + " B reads", "",
        mbs, percent(mbs, coreMbs) + " core", "", path == 1 ? "goal >= 93% core" : "goal >= 97% core");
  }
  double rleMbs = mbPerSecond(plain.unpacked, best[3]);
  size_t rleBytes = 0;
  for (const Bytes& packed : rlePacked) rleBytes += packed.size();
  row("RLE", "RleCodec: root > record > type 2, 65536 B reads", percent(rleBytes, plain.unpacked), rleMbs,
      percent(rleMbs, coreMbs) + " core", "", "the same files packed by RleCodec; goal >= 60% core");
  return 0;
}

// Two archives' loads in turn (each as `load` times it, the best of the rounds): the first one's MB/s of members
// against the other's, both seeing the same state of a shared machine.
int pair(const std::string& label, const std::string& path, const std::string& otherLabel,
         const std::string& otherPath) {
  Bytes archives[2];
  if (!readFile(path, &archives[0]) || !readFile(otherPath, &archives[1])) {
    fprintf(stderr, "pair: cannot read the archives\n");
    return 1;
  }
  size_t memberBytes[2] = {0, 0};
  for (int k = 0; k < 2; ++k) {
    LoadResult result = loadOnce(archives[k]);
    if (result.status != 1) {
      fprintf(stderr, "pair: load result %d\n", result.status);
      return 1;
    }
    memberBytes[k] = result.memberBytes;
  }
  double best[2] = {1e30, 1e30}, total = 0;
  for (int run = 0; run < 7 || total < 2.0; ++run) {
    for (int k = 0; k < 2; ++k) {
      Clock::time_point start = Clock::now();
      loadOnce(archives[k]);
      double s = secondsSince(start);
      best[k] = std::min(best[k], s);
      total += s;
    }
  }
  double mbs = mbPerSecond(memberBytes[0], best[0]);
  double otherMbs = mbPerSecond(memberBytes[1], best[1]);
  char note[160];
  snprintf(note, sizeof note, "%.1f ms a load; beside it %s %.0f MB/s, %.1f ms a load", best[0] * 1e3,
           otherLabel.c_str(), otherMbs, best[1] * 1e3);
  row("archive load", label + " against " + otherLabel, "", mbs, percent(mbs, otherMbs) + " " + otherLabel, "", note);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if ((argc == 4 || argc == 5) && strcmp(argv[1], "codecs") == 0)
    return codecs(argv[2], argv[3], argc == 5 ? argv[4] : "");
  if (argc >= 4 && argc <= 6 && strcmp(argv[1], "load") == 0) {
    bool warmHeap = strcmp(argv[argc - 1], "--warm-heap") == 0;
    int positional = argc - (warmHeap ? 1 : 0);
    if (positional <= 5) return load(argv[2], argv[3], positional == 5 ? argv[4] : "", warmHeap);
  }
  if (argc == 3 && strcmp(argv[1], "core") == 0) return core(argv[2]);
  if (argc == 6 && strcmp(argv[1], "pair") == 0) return pair(argv[2], argv[3], argv[4], argv[5]);
  fprintf(stderr,
          "usage: product_bench codecs CORPUS_DIR CORPUS_LIST [PACKED_CORPUS_OUT]\n"
          "       product_bench load LABEL ARCHIVE [PACKED_CORPUS] [--warm-heap]\n"
          "       product_bench core PACKED_CORPUS\n"
          "       product_bench pair LABEL ARCHIVE OTHER_LABEL OTHER_ARCHIVE\n");
  return 2;
}
