// Figures for bench/run: the codecs on the LZ corpus and whole-archive loads, one tab-separated table row per line
// (stage, case, size, MB/s, share of the reference, memory, note). bench/run collects these rows with its own
// (instpack, Wine start-up) into one table.
//
//   product_bench codecs CORPUS_DIR CORPUS_LIST [PACKED_CORPUS_OUT]
//       LZ sizes and encoders, the decoding paths, RLE, memcpy; writes the optimal-packed corpus for `load`
//   product_bench load LABEL ARCHIVE [PACKED_CORPUS]
//       loads ARCHIVE from a MemoryPipe the way the installer does, the tight decoder timed in turn with it
//
// Peak memory is counted by this program's own malloc: every allocation of the library goes through it (operator
// new included), and the highest sum of live blocks during a load is compared with what the load has to hold.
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

// ---- A tight decoder of the LZ bit format: the whole body into one flat buffer, matches copied from the output
// itself (output byte i sits in window cell (i + 1) mod 4096), a 64-bit reservoir refilled eight bytes at a time.
// Only for well-formed bodies whose output size is known; it is the yardstick of the decoding paths.
class TightLzDecoder {
 public:
  static size_t decode(const uint8_t* in, size_t inSize, uint8_t* out, size_t outSize) {
    TightLzDecoder d(in, inSize);
    size_t o = 0;
    for (;;) {
      d.refill();
      if (d.take(1) != 0) {
        uint32_t n = d.take(3) + 1;
        if (o + n > outSize) return o;
        for (uint32_t k = 0; k < n; ++k) {
          if (d.available < 8) d.refill();
          out[o++] = static_cast<uint8_t>(d.take(8));
        }
      } else {
        uint32_t pos = d.take(12);
        if (pos == 0) return o;
        uint32_t length = d.take(4) + 2;
        if (o + length > outSize) return o;
        size_t back = (o + 1 - pos) & (kLzWindowSize - 1);
        if (back == 0) back = kLzWindowSize;
        if (back <= o && back >= length) {
          memcpy(out + o, out + o - back, length);
          o += length;
        } else {
          for (uint32_t k = 0; k < length; ++k, ++o) out[o] = back <= o ? out[o - back] : 0;
        }
      }
    }
  }

 private:
  TightLzDecoder(const uint8_t* in, size_t size) : next(in), end(in + size) {}

  void refill() {
    if (end - next >= 8) {
      uint64_t word;
      memcpy(&word, next, 8);
      word = __builtin_bswap64(word);
      reservoir |= word >> available;
      next += (63 - available) >> 3;
      available |= 56;
    } else {
      while (available <= 56 && next < end) {
        reservoir |= static_cast<uint64_t>(*next++) << (56 - available);
        available += 8;
      }
    }
  }
  uint32_t take(int n) {
    // Past the end the missing bits read as zero, which decodes as the end token.
    uint32_t v = static_cast<uint32_t>(reservoir >> (64 - n));
    reservoir <<= n;
    available -= n;
    return v;
  }

  const uint8_t* next;
  const uint8_t* end;
  uint64_t reservoir = 0;
  int available = 0;
};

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
  Bytes copy(all.size());
  double memcpySeconds = bestSeconds([&] {
    memcpy(copy.data(), all.data(), all.size());
    __asm__ __volatile__("" : : "r"(copy.data()) : "memory");
  });
  double memcpyMbs = mbPerSecond(total, memcpySeconds);
  row("yardstick", "memcpy", "", memcpyMbs, "100% memcpy", "", corpusNote);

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
  double tight = mbPerSecond(total, checked("tight decoder", [](const CorpusFile& f, uint8_t* o) {
                               return TightLzDecoder::decode(f.packed[0].data(), f.packed[0].size(), o, f.data.size());
                             }));
  row("LZ decode", "plain: tight flat-buffer decoder (bench)", "", tight, "100% plain", "",
      percent(tight, memcpyMbs) + " of memcpy");
  double memoryDecoder = mbPerSecond(total, checked("LzMemoryDecoder", [](const CorpusFile& f, uint8_t* o) {
                                       LzMemoryDecoder d(f.packed[0].data(), f.packed[0].size());
                                       size_t n = 0;
                                       int32_t got;
                                       while ((got = d.read(o + n, 65536)) > 0) n += static_cast<size_t>(got);
                                       return n;
                                     }));
  row("LZ decode", "LzMemoryDecoder (lz_format), 64 KiB reads", "", memoryDecoder,
      percent(memoryDecoder, tight) + " plain",
      "", "");
  for (int32_t piece : {4096, 65536}) {
    double mbs = mbPerSecond(total, checked("LzCodec", [piece](const CorpusFile& f, uint8_t* o) {
                               return readThroughStreams(f.packed[0], 1, piece, o);
                             }));
    row("LZ decode", "LzCodec: root > record > type 1, " + std::to_string(piece) + " B reads", "", mbs,
        percent(mbs, tight) + " plain", "", "goal >= 50% plain");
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
        percent(mbs, tight) + " plain", "", "descrambling included; one body");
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
  // What the load rows are measured against: the packed corpus, for the tight decoder beside each load.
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
};

LoadResult loadOnce(const Bytes& archive) {
  LoadResult result;
  int64_t before = liveBytes.load();
  peakBytes.store(before);
  MemoryPipe* pipe = new MemoryPipe();
  // As the installer fills it: in blocks, each given back once the load has read it.
  pipe->appendInBlocks(archive.data(), static_cast<int32_t>(archive.size()));
  pipe->setComplete(true);
  ChunkDocument* document = new ChunkDocument();
  result.status = document->open(pipe, Versions::V0300, Tags::InstallMagic);
  delete pipe;
  result.peakBeyondCopy = peakBytes.load() - before;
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

int load(const std::string& label, const std::string& path, const std::string& plainPath) {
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
  // The tight decoder is timed in turn with the loads, so both see the same state of a shared machine.
  PackedCorpus plain;
  bool withPlain = !plainPath.empty() && readPackedCorpus(plainPath, &plain);
  Bytes out(plain.largest);
  double best = 1e30, bestPlain = 1e30, total = 0;
  for (int run = 0; run < 5 || total < 1.5; ++run) {
    Clock::time_point start = Clock::now();
    loadOnce(archive);
    double s = secondsSince(start);
    best = std::min(best, s);
    total += s;
    if (withPlain) {
      start = Clock::now();
      for (const auto& body : plain.bodies)
        TightLzDecoder::decode(body.second.data(), body.second.size(), out.data(), body.first);
      double p = secondsSince(start);
      bestPlain = std::min(bestPlain, p);
      total += p;
    }
  }
  double mbs = mbPerSecond(first.memberBytes, best);
  double plainMbs = withPlain ? mbPerSecond(plain.unpacked, bestPlain) : 0;
  char size[64], memory[96], note[160], share[64];
  snprintf(size, sizeof size, "%.1f%%", 100.0 * archive.size() / first.memberBytes);
  double need = static_cast<double>(archive.size() + first.memberBytes);
  snprintf(memory, sizeof memory, "%.2f MiB = A+M %+.3f MiB", first.peakBeyondCopy / 1048576.0,
           (first.peakBeyondCopy - need) / 1048576.0);
  snprintf(note, sizeof note, "%zu members, %.1f ms a load (first %.1f), %.2f ms/MB; plain %.0f MB/s beside it",
           first.members, best * 1e3, firstSeconds * 1e3, best * 1e3 / (first.memberBytes / 1e6), plainMbs);
  snprintf(share, sizeof share, "%.1f%% plain", withPlain ? 100.0 * mbs / plainMbs : 0.0);
  row("archive load", label, size, mbs, withPlain ? share : "", memory, note);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if ((argc == 4 || argc == 5) && strcmp(argv[1], "codecs") == 0)
    return codecs(argv[2], argv[3], argc == 5 ? argv[4] : "");
  if ((argc == 4 || argc == 5) && strcmp(argv[1], "load") == 0)
    return load(argv[2], argv[3], argc == 5 ? argv[4] : "");
  fprintf(stderr,
          "usage: product_bench codecs CORPUS_DIR CORPUS_LIST [PACKED_CORPUS_OUT]\n"
          "       product_bench load LABEL ARCHIVE [PACKED_CORPUS]\n");
  return 2;
}
