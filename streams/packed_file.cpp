#include "streams/packed_file.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "streams/memory_pipe.h"
#include "streams/reader_only.h"
#include "streams/scramble_cycle.h"

namespace {

void putLittleEndianWord(uint8_t* bytes, uint32_t value) {
  bytes[0] = static_cast<uint8_t>(value);
  bytes[1] = static_cast<uint8_t>(value >> 8);
  bytes[2] = static_cast<uint8_t>(value >> 16);
  bytes[3] = static_cast<uint8_t>(value >> 24);
}

uint32_t lowBits(uint32_t value, int32_t bitCount) { return bitCount >= 32 ? value : value & ((1u << bitCount) - 1u); }

// Element size times count as a byte total; nonsense (negative) requests ask for nothing, and a total beyond the
// counters' range is cut to what they can count.
int32_t requestTotal(int32_t elementSize, int32_t count) {
  if (elementSize <= 0 || count <= 0) return 0;
  int64_t total = static_cast<int64_t>(elementSize) * count;
  return total > std::numeric_limits<int32_t>::max() ? std::numeric_limits<int32_t>::max()
                                                     : static_cast<int32_t>(total);
}

char* copyText(const char* text) {
  size_t length = std::strlen(text);
  char* copy = new (std::nothrow) char[length + 1];
  if (copy != nullptr) std::memcpy(copy, text, length + 1);
  return copy;
}

class WriterBitSink : public LzBitSink {
 public:
  explicit WriterBitSink(PackedFile& file) : file(file) {}
  void putBits(uint32_t value, int32_t bitCount) override { file.writeBits(value, bitCount); }

 private:
  PackedFile& file;
};

}  // namespace

PackedFile::PackedFile(MemoryPipe* pipe, int32_t rawHeaderLength) {
  if (pipe == nullptr || !allocateBuffers()) return;
  open = true;
  this->pipe = pipe;
  this->rawHeaderLength = rawHeaderLength > 0 ? rawHeaderLength : 0;
  modeValue = ReadPipe;
  bitCount = -1;
}

PackedFile::PackedFile(const char* fileName, int32_t rawHeaderLength) {
  if (fileName == nullptr || !allocateBuffers()) return;
  file = std::fopen(fileName, "rb");
  if (file == nullptr) {
    releaseBuffers();
    return;
  }
  open = true;
  this->rawHeaderLength = rawHeaderLength > 0 ? rawHeaderLength : 0;
  modeValue = ReadFile;
  bitCount = -1;
}

PackedFile::PackedFile(const char* fileName, int32_t rawHeaderLength, FourCC version, uint32_t seed, LzMode lzMode) {
  modeValue = WriteFile;
  if (fileName == nullptr) return;
  this->fileName = copyText(fileName);
  if (this->fileName == nullptr || !allocateBuffers()) {
    releaseBuffers();
    return;
  }
  file = std::fopen(fileName, "wb");
  if (file == nullptr) {
    releaseBuffers();
    return;
  }
  open = true;
  this->rawHeaderLength = rawHeaderLength > 0 ? rawHeaderLength : 0;
  archiveVersion = version;
  scrambleState = seed;
  this->seed = seed;
  this->lzMode = lzMode;
  bitCount = 0;
}

PackedFile::~PackedFile() {
  if (modeValue == WriteFile) finish();
  if (file != nullptr) std::fclose(file);
  releaseBuffers();
}

bool PackedFile::allocateBuffers() {
  // Zero-filled, so that nothing of the heap's old contents can ever reach a consumer.
  outBuffer = new (std::nothrow) uint8_t[kBufferSize]();
  inBuffer = new (std::nothrow) uint8_t[kBufferSize]();
  window = new (std::nothrow) uint8_t[kLzWindowSize]();
  if (outBuffer == nullptr || inBuffer == nullptr || window == nullptr) {
    releaseBuffers();
    return false;
  }
  outSize = kBufferSize;
  inSize = kBufferSize;
  return true;
}

void PackedFile::releaseBuffers() {
  delete cycle;
  cycle = nullptr;
  delete[] outBuffer;
  delete[] inBuffer;
  delete[] window;
  delete[] fileName;
  std::free(pendingBody);
  outBuffer = inBuffer = window = nullptr;
  fileName = nullptr;
  pendingBody = nullptr;
  pendingSize = pendingCapacity = 0;
}

uint32_t PackedFile::scramble(const uint8_t* from, uint8_t* to, int32_t count, uint32_t state) {
  static_assert(kModulus == 0x7FFFFFFFu, "the loop below folds by 2^31 - 1");
  if (count <= 0) return state;
  // One serial chain per byte, so the loop keeps the wrapped value w = state * kMultiplier + kIncrement (mod 2^32)
  // of each byte instead of its remainder: the remainder is w - q * kModulus, where q is w's top bit except for
  // w = 2^31 - 1 (q = 1) and w = 2^32 - 2 or 2^32 - 1 (q = 2). With q known, the byte's low 8 bits are those of
  // w + q (2^31 - 1 is -1 mod 256), and the next w is w * kMultiplier + kIncrement - q * (kModulus * kMultiplier):
  // a multiply and an add per byte on the chain, the rest beside it. The three exceptions (and 2^31 - 2, which the
  // one comparison also catches) take the exact step.
  //
  // Four bytes a pass shorten the chain further: with m the top bit of w as a mask (the -q above), each next w is
  // w0 * M^j + I_j plus, for each earlier byte of the pass, its mask and'ed with -K * M^(j-1-i); only the last
  // mask is on the chain (a shift, an and and an add a byte instead of a multiply and an add). A pass that meets
  // an exception is taken byte by byte. The exceptions are the values whose low 31 bits are 2^31 - 2 or more, the
  // ones where adding 2 flips the top bit: one or of those flips tests a whole pass.
  constexpr uint32_t kStepOfModulus = kModulus * kMultiplier;  // mod 2^32
  constexpr uint32_t M1 = kMultiplier, M2 = M1 * M1, M3 = M2 * M1, M4 = M3 * M1;
  constexpr uint32_t I1 = kIncrement, I2 = I1 * M1 + I1, I3 = I2 * M1 + I1, I4 = I3 * M1 + I1;
  constexpr uint32_t K1 = 0u - kStepOfModulus, K2 = K1 * M1, K3 = K2 * M1, K4 = K3 * M1;
  auto mask = [](uint32_t w) { return static_cast<uint32_t>(static_cast<int32_t>(w) >> 31); };
  auto flip = [](uint32_t w) { return (w + 2u) ^ w; };
  uint32_t wrapped = state * kMultiplier + kIncrement;
  int32_t last = count - 1;
  int32_t i = 0;
  while (i + 4 <= last) {
    uint32_t w0 = wrapped;
    uint32_t m0 = mask(w0);
    uint32_t w1 = w0 * M1 + I1 + (m0 & K1);
    uint32_t m1 = mask(w1);
    uint32_t w2 = w0 * M2 + I2 + (m0 & K2) + (m1 & K1);
    uint32_t m2 = mask(w2);
    uint32_t w3 = w0 * M3 + I3 + (m0 & K3) + (m1 & K2) + (m2 & K1);
    uint32_t m3 = mask(w3);
    if (((flip(w0) | flip(w1) | flip(w2) | flip(w3)) & 0x80000000u) != 0) {
      for (int32_t end = i + 4; i < end; ++i) {
        uint32_t exact = wrapped % kModulus;
        to[i] = static_cast<uint8_t>(from[i] ^ exact);
        wrapped = exact * kMultiplier + kIncrement;
      }
      continue;
    }
    to[i] = static_cast<uint8_t>(from[i] ^ (w0 - m0));
    to[i + 1] = static_cast<uint8_t>(from[i + 1] ^ (w1 - m1));
    to[i + 2] = static_cast<uint8_t>(from[i + 2] ^ (w2 - m2));
    to[i + 3] = static_cast<uint8_t>(from[i + 3] ^ (w3 - m3));
    wrapped = w0 * M4 + I4 + (m0 & K4) + (m1 & K3) + (m2 & K2) + (m3 & K1);
    i += 4;
  }
  for (; i < last; ++i) {
    uint32_t exact = wrapped % kModulus;
    to[i] = static_cast<uint8_t>(from[i] ^ exact);
    wrapped = exact * kMultiplier + kIncrement;
  }
  uint32_t exact = wrapped % kModulus;
  to[last] = static_cast<uint8_t>(from[last] ^ exact);
  return exact;
}

// ---- Reading ----

int32_t PackedFile::readDecoded(void* buffer, int32_t elementSize, int32_t count) {
  if (!open || modeValue == WriteFile) return 0;
  int32_t total = requestTotal(elementSize, count);
  uint8_t* out = static_cast<uint8_t*>(buffer);
  int32_t delivered = 0;
  while (delivered < total) {
    int32_t wanted = total - delivered;
    if (deliveredCount >= outEnd && wanted >= outSize && wordsRead) {
      // Nothing decoded waits and the caller wants a whole buffer or more: the body is decoded straight into the
      // caller's bytes, the same bytes outBuffer would have passed on.
      int32_t produced = decodeBody(wanted, out + delivered);
      outIndex = 0;
      outEnd += produced;
      deliveredCount += produced;
      delivered += produced;
      if (produced < wanted) break;
      continue;
    }
    if (deliveredCount >= outEnd && fillOutput() == 0) break;
    int32_t available = outEnd - deliveredCount;
    int32_t taken = wanted < available ? wanted : available;
    std::memcpy(out + delivered, outBuffer + outIndex, static_cast<size_t>(taken));
    outIndex += taken;
    deliveredCount += taken;
    delivered += taken;
  }
  return delivered;
}

int32_t PackedFile::readRaw(void* buffer, int32_t count) {
  // A source that once delivers less than asked has ended (a pipe says so, and a file is at its end): it is not
  // asked again, so the end costs one wait in the pipe instead of one per later read.
  if (sourceEnded) return 0;
  int32_t got = 0;
  if (modeValue == ReadFile) {
    got = static_cast<int32_t>(std::fread(buffer, 1, static_cast<size_t>(count), file));
  } else if (modeValue == ReadPipe) {
    // A complete pipe has nothing to wait for: the same bytes without the wait that a read past its end costs
    // (64 ms, once per load).
    got = pipe->isComplete() ? pipe->readReady(buffer, count) : pipe->read(buffer, count);
  }
  if (got < 0) got = 0;
  if (got < count) sourceEnded = true;
  return got;
}

void PackedFile::combineKeys(const uint8_t* from, uint8_t* to, int32_t count) {
  if (!cycleSought && bodyOffset + count >= kCycleBytes) findCycle(kLongestCycleSearch);
  int32_t stepped = count;
  if (cycle != nullptr) {
    const int64_t before = cycle->start() - bodyOffset;
    stepped = before <= 0 ? 0 : before < count ? static_cast<int32_t>(before) : count;
  }
  scrambleState = scramble(from, to, stepped, scrambleState);
  if (stepped < count) cycle->apply(from + stepped, to + stepped, count - stepped, bodyOffset + stepped);
  bodyOffset += count;
}

void PackedFile::findCycle(int64_t budget) {
  cycleSought = true;
  // From the seed: the state before the body's first byte, whatever this file has combined since.
  cycle = new (std::nothrow) ScrambleCycle(seed, budget);
  if (cycle != nullptr && !cycle->isFound()) {
    delete cycle;
    cycle = nullptr;
  }
}

int32_t PackedFile::readBody(uint8_t* to, int32_t count) {
  if (sourceEnded) return 0;
  if (modeValue != ReadPipe || !pipe->isComplete()) {
    int32_t got = readRaw(to, count);
    combineKeys(to, to, got);
    return got;
  }
  // The pipe's bytes are descrambled as they leave its blocks: one pass over them instead of a copy and a pass.
  auto transfer = [](uint8_t* into, const uint8_t* from, int32_t n, void* context) {
    static_cast<PackedFile*>(context)->combineKeys(from, into, n);
  };
  int32_t got = pipe->readReady(to, count, transfer, this);
  if (got < 0) got = 0;
  if (got < count) sourceEnded = true;
  return got;
}

int32_t PackedFile::fillOutput() {
  outIndex = 0;
  if (outEnd < rawHeaderLength) {
    int32_t piece = outEnd + outSize <= rawHeaderLength ? outSize : rawHeaderLength - outEnd;
    int32_t got = readRaw(outBuffer, piece);
    // The piece counts as delivered whatever arrived; what did not arrive reads as zeros.
    if (got < piece) std::memset(outBuffer + got, 0, static_cast<size_t>(piece - got));
    outEnd += piece;
    return got;
  }
  if (!wordsRead) {
    // Words that the source cannot deliver in full read as zeros (their missing bytes).
    uint8_t words[12] = {};
    readRaw(words, 4);
    readRaw(words + 4, 4);
    readRaw(words + 8, 4);
    scrambleState = loadLittleEndian32(words);
    word2 = loadLittleEndian32(words + 4);
    word3 = loadLittleEndian32(words + 8);
    wordsRead = true;
    // The keys of a body declared large come from the generator's cycle as soon as it is reached; the search
    // takes at most half as many steps as the body has bytes (a step of it costs about two bytes' worth of the
    // chain, so one that fails costs the chain's time once more).
    seed = scrambleState;
    if (word3 >= kCycleBytes) findCycle(word3 / 2 < kLongestCycleSearch ? word3 / 2 : kLongestCycleSearch);
  }
  int32_t produced = decodeBody(outSize, outBuffer);
  outEnd += produced;
  return produced;
}

int32_t PackedFile::loadInput() {
  inIndex = 0;
  int32_t got = readBody(inBuffer, inSize);
  inLoaded += got;
  return got;
}

inline void PackedFile::BodyBits::load() {
  in = file.inBuffer;
  index = file.inIndex;
  consumed = file.inConsumed;
  loaded = file.inLoaded;
  count = file.bitCount;
  buffer = file.bitBuffer;
}

inline void PackedFile::BodyBits::store() {
  file.inIndex = index;
  file.inConsumed = consumed;
  file.bitCount = count;
  file.bitBuffer = buffer;
}

inline uint32_t PackedFile::BodyBits::take(int32_t bitCount) {
  while (count < bitCount - 1) {
    if (consumed >= loaded) {
      // The loaded input is used up: readBits refills it (or meets the end) exactly as a plain call would.
      store();
      uint32_t field = static_cast<uint32_t>(file.readBits(bitCount));
      load();
      return field;
    }
    buffer = buffer << 8 | in[index++];
    ++consumed;
    count += 8;
  }
  count -= bitCount;
  return lowBits(buffer >> (count + 1), bitCount);
}

#if !defined(__OPTIMIZE_SIZE__)
inline bool PackedFile::BodyBits::lendSpan(LzBitSpan* span) const {
  return lzSpanBefore(in, in + index, in + index + (loaded - consumed), count + 1, span);
}

inline void PackedFile::BodyBits::returnSpan(const LzBitSpan& span) {
  const uint8_t* next = nullptr;
  uint64_t reservoir = 0;
  int32_t available = 0;
  lzSpanTaken(span, &next, &reservoir, &available);
  const int32_t reached = static_cast<int32_t>(next - in);
  consumed += reached - index;
  index = reached;
  count = available - 1;
  buffer = static_cast<uint32_t>(reservoir);
}
#endif

int32_t PackedFile::decodeBody(int32_t count, uint8_t* buffer) {
  if (!isCurrentVersion()) {
    BodyBits bits(*this);
    int32_t produced = lzDecode(lz, window, bits, buffer, count);
    bits.store();
    return produced;
  }
  int32_t produced = 0;
  while (produced < count) {
    if (bitCount == -1 && inConsumed >= inLoaded) {
      // Byte-aligned (always so from "0300" on) with nothing loaded: the body bytes are descrambled straight into
      // `buffer` (no copy through inBuffer), as 8-bit reads of loaded input would deliver them.
      int32_t got = readBody(buffer + produced, count - produced);
      if (got <= 0) break;
      inLoaded += got;
      inConsumed += got;
      bitBuffer = buffer[produced + got - 1];
      produced += got;
    } else if (bitCount == -1) {
      // Whole bytes straight from inBuffer, as 8-bit reads would take them.
      int32_t available = inLoaded - inConsumed;
      int32_t wanted = count - produced;
      int32_t taken = wanted < available ? wanted : available;
      std::memcpy(buffer + produced, inBuffer + inIndex, static_cast<size_t>(taken));
      bitBuffer = inBuffer[inIndex + taken - 1];
      inIndex += taken;
      inConsumed += taken;
      produced += taken;
    } else {
      int32_t byte = readBits(8);
      if (byte == -1) break;
      buffer[produced++] = static_cast<uint8_t>(byte);
    }
  }
  return produced;
}

int32_t PackedFile::readBits(int32_t bitCount) {
  while (this->bitCount < bitCount - 1) {
    if (inConsumed >= inLoaded && loadInput() == 0) return isCurrentVersion() ? -1 : 0;
    bitBuffer = bitBuffer << 8 | inBuffer[inIndex];
    ++inIndex;
    ++inConsumed;
    this->bitCount += 8;
  }
  this->bitCount -= bitCount;
  return static_cast<int32_t>(lowBits(bitBuffer >> (this->bitCount + 1), bitCount));
}


// ---- Writing ----

int32_t PackedFile::write(const void* buffer, int32_t elementSize, int32_t count) {
  if (kReaderOnly || !open || modeValue != WriteFile || finished || failed) return 0;
  int32_t total = requestTotal(elementSize, count);
  const uint8_t* bytes = static_cast<const uint8_t*>(buffer);
  int32_t accepted = 0;
  if (!wordsWritten && headerWritten < rawHeaderLength) {
    int32_t wanted = rawHeaderLength - headerWritten;
    int32_t piece = total < wanted ? total : wanted;
    int32_t put = static_cast<int32_t>(std::fwrite(bytes, 1, static_cast<size_t>(piece), file));
    headerWritten += put;
    accepted += put;
    if (put < piece) {
      failed = true;
      return accepted;
    }
  }
  if (accepted < total) accepted += writeBody(bytes + accepted, total - accepted);
  return accepted;
}

int32_t PackedFile::writeBody(const uint8_t* bytes, int32_t count) {
  if (!isCurrentVersion()) {
    size_t needed = pendingSize + static_cast<size_t>(count);
    if (needed > pendingCapacity) {
      size_t capacity = pendingCapacity < 65536 ? 65536 : pendingCapacity;
      while (capacity < needed) capacity *= 2;
      void* grown = std::realloc(pendingBody, capacity);
      if (grown == nullptr) {
        failed = true;
        return 0;
      }
      pendingBody = static_cast<uint8_t*>(grown);
      pendingCapacity = capacity;
    }
    std::memcpy(pendingBody + pendingSize, bytes, static_cast<size_t>(count));
    pendingSize = needed;
    return count;
  }
  int32_t written = 0;
  while (written < count && !failed) {
    if (bitCount == 0) {
      // Whole bytes land in inBuffer unchanged, exactly as 8-bit writes would put them.
      int32_t room = inSize - inIndex;
      int32_t wanted = count - written;
      int32_t piece = wanted < room ? wanted : room;
      std::memcpy(inBuffer + inIndex, bytes + written, static_cast<size_t>(piece));
      inIndex += piece;
      inLoaded += piece;
      written += piece;
      if (inIndex == inSize) flushBody();
    } else {
      writeBits(bytes[written++], 8);
    }
  }
  return failed ? 0 : written;
}

void PackedFile::writeBits(uint32_t value, int32_t bitCount) {
  if (!open || modeValue != WriteFile || finished || bitCount <= 0) return;
  if (bitCount > 32) bitCount = 32;
  if (bitCount > 16) {
    // Keeps the accumulator within 32 bits: at most 7 waiting bits plus 16 new ones.
    writeBits(value >> 16, bitCount - 16);
    value &= 0xFFFFu;
    bitCount = 16;
  }
  bitBuffer = bitBuffer << bitCount | lowBits(value, bitCount);
  this->bitCount += bitCount;
  while (this->bitCount >= 8) {
    this->bitCount -= 8;
    inBuffer[inIndex] = static_cast<uint8_t>(bitBuffer >> this->bitCount);
    ++inIndex;
    ++inLoaded;
    if (inIndex == inSize) flushBody();
  }
}

void PackedFile::writeHeaderWords() {
  wordsWritten = true;
  static const uint8_t zeros[256] = {};
  while (headerWritten < rawHeaderLength) {
    int32_t wanted = rawHeaderLength - headerWritten;
    int32_t piece = wanted < static_cast<int32_t>(sizeof zeros) ? wanted : static_cast<int32_t>(sizeof zeros);
    if (std::fwrite(zeros, 1, static_cast<size_t>(piece), file) != static_cast<size_t>(piece)) {
      failed = true;
      return;
    }
    headerWritten += piece;
  }
  // Word 1 is the seed (the state before any body byte), word 2 is 0, word 3 a placeholder patched at the finish.
  uint8_t words[12] = {};
  putLittleEndianWord(words, scrambleState);
  if (std::fwrite(words, 1, sizeof words, file) != sizeof words) failed = true;
}

void PackedFile::flushBody() {
  if (!wordsWritten) writeHeaderWords();
  combineKeys(inBuffer, inBuffer, inIndex);
  if (!failed && inIndex > 0 &&
      std::fwrite(inBuffer, 1, static_cast<size_t>(inIndex), file) != static_cast<size_t>(inIndex)) {
    failed = true;
  }
  inIndex = 0;
}

bool PackedFile::patchBodySize() {
  std::FILE* patch = std::fopen(fileName, "rb+");
  if (patch == nullptr) return false;
  uint8_t bytes[4];
  putLittleEndianWord(bytes, static_cast<uint32_t>(inLoaded));
  bool good = std::fseek(patch, static_cast<long>(rawHeaderLength) + 8, SEEK_SET) == 0 &&
              std::fwrite(bytes, 1, sizeof bytes, patch) == sizeof bytes;
  if (std::fclose(patch) != 0) good = false;
  return good;
}

bool PackedFile::finish() {
  if (kReaderOnly || modeValue != WriteFile) return false;
  if (finished) return finishResult;
  if (open) {
    flushBody();
    if (!isCurrentVersion()) {
      WriterBitSink sink(*this);
      if (!lzEncode(pendingBody, pendingSize, lzMode, sink)) failed = true;
      std::free(pendingBody);
      pendingBody = nullptr;
      pendingSize = pendingCapacity = 0;
    }
    // Pads a last partial byte with zero bits; emits nothing when no bits are waiting.
    writeBits(0, 7);
    flushBody();
    if (std::fclose(file) != 0) failed = true;
    file = nullptr;
    if (!failed && patchBodySize()) {
      word3 = static_cast<uint32_t>(inLoaded);
      finishResult = true;
    }
  }
  finished = true;
  releaseBuffers();
  return finishResult;
}
