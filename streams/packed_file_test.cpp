#include "streams/packed_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "streams/job_runner.h"
#include "streams/memory_pipe.h"
#include "tests/support/test_bytes.h"
#include "tests/support/test_lz_bits.h"
#include "tests/support/test_lz_decoder.h"

namespace {

using test_bytes::Bytes;
using test_bytes::bytesOf;
using test_bytes::concat;
using test_bytes::put32;
using test_bytes::readFile;
using test_bytes::scrambled;
using test_bytes::wordAt;
using test_lz::BitWriter;

// An archive as it lies on disk: raw header, the three words, the scrambled body.
Bytes archive(const Bytes& header, const Bytes& plainBody, uint32_t seed = 0x1234567u, uint32_t word2 = 0,
              uint32_t word3 = 0xFFFFFFFFu) {
  Bytes bytes(header);
  put32(bytes, seed);
  put32(bytes, word2);
  put32(bytes, word3 == 0xFFFFFFFFu ? static_cast<uint32_t>(plainBody.size()) : word3);
  Bytes body = scrambled(plainBody, seed);
  bytes.insert(bytes.end(), body.begin(), body.end());
  return bytes;
}

Bytes randomBytes(size_t length, uint32_t seed) {
  std::mt19937 random(seed);
  Bytes bytes(length);
  for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(random());
  return bytes;
}

// A complete pipe holding `bytes` in blocks of `blockSize`.
void fill(MemoryPipe& pipe, const Bytes& bytes, size_t blockSize) {
  for (size_t offset = 0; offset < bytes.size(); offset += blockSize) {
    size_t size = std::min(blockSize, bytes.size() - offset);
    pipe.append(bytes.data() + offset, static_cast<int32_t>(size));
  }
  pipe.setComplete(true);
}

// Everything the packed file delivers, taken `chunk` bytes at a time.
Bytes readAll(PackedFile& file, int32_t chunk) {
  Bytes out;
  Bytes buffer(static_cast<size_t>(chunk));
  for (;;) {
    int32_t got = file.read(buffer.data(), 1, chunk);
    out.insert(out.end(), buffer.begin(), buffer.begin() + got);
    if (got < chunk) return out;
  }
}

// A file name of its own for each case and run, since several builds may run these tests at once.
std::string tempPath(std::string name) {
  for (char& character : name) {
    if (character == '/' || character == '\\') character = '_';
  }
  static const unsigned run = std::random_device{}();
  return ::testing::TempDir() + "packed_file_test_" + std::to_string(run) + "_" + name;
}

// ---- Reading: header phase and body phase ----

struct PhaseCase {
  int32_t headerLength;
  size_t bodyLength;
  int32_t chunk;
  size_t pipeBlock;
};

class PhaseBoundaries : public ::testing::TestWithParam<PhaseCase> {};

TEST_P(PhaseBoundaries, HeaderUnchangedThenBodyDescrambled) {
  const PhaseCase& c = GetParam();
  Bytes header = randomBytes(static_cast<size_t>(c.headerLength), 1);
  Bytes body = randomBytes(c.bodyLength, 2);
  MemoryPipe pipe;
  fill(pipe, archive(header, body), c.pipeBlock);
  PackedFile file(&pipe, c.headerLength);
  file.setVersion(Versions::V0300);

  Bytes first(header.size());
  if (!header.empty()) {
    ASSERT_EQ(file.read(first.data(), 1, c.headerLength), c.headerLength);
    EXPECT_EQ(first, header);
    EXPECT_EQ(file.position(), c.headerLength);
  }
  Bytes rest = readAll(file, c.chunk);
  EXPECT_EQ(rest.size(), body.size());
  EXPECT_TRUE(rest == body);
  EXPECT_EQ(file.position(), static_cast<int32_t>(header.size() + body.size()));
  EXPECT_EQ(file.headerWord3(), body.size());
}

INSTANTIATE_TEST_SUITE_P(PackedFile, PhaseBoundaries,
                         ::testing::Values(PhaseCase{8, 100, 1, 4096}, PhaseCase{8, 4095, 7, 3},
                                           PhaseCase{8, 4096, 4096, 4096}, PhaseCase{8, 4097, 4096, 1},
                                           PhaseCase{8, 10000, 100000, 777}, PhaseCase{0, 5000, 13, 4096},
                                           PhaseCase{1, 1, 1, 1}, PhaseCase{4096, 300, 5000, 1000},
                                           PhaseCase{5000, 9000, 4096, 65536}, PhaseCase{8, 0, 16, 5}));

TEST(PackedFile, WholeStreamInOneReadIsHeaderPlusBodyAndNoMore) {
  Bytes header = bytesOf("INST0300");
  Bytes body = randomBytes(5000, 3);
  MemoryPipe pipe;
  fill(pipe, archive(header, body), 4096);
  PackedFile file(&pipe, 8);
  file.setVersion(Versions::V0300);
  Bytes buffer(8 + body.size() + 100);
  ASSERT_EQ(file.read(buffer.data(), 1, static_cast<int32_t>(buffer.size())), static_cast<int32_t>(8 + body.size()));
  buffer.resize(8 + body.size());
  EXPECT_TRUE(buffer == concat({header, body}));
  EXPECT_EQ(file.read(buffer.data(), 1, 1), 0);
}

TEST(PackedFile, ElementSizeMultipliesTheCount) {
  MemoryPipe pipe;
  Bytes body = randomBytes(40, 4);
  fill(pipe, archive(bytesOf("INST0300"), body), 4096);
  PackedFile file(&pipe, 8);
  file.setVersion(Versions::V0300);
  uint8_t buffer[24];
  ASSERT_EQ(file.read(buffer, 4, 6), 24);
  EXPECT_EQ(buffer[8], body[0]);
  EXPECT_EQ(file.read(buffer, 0, 6), 0);
  EXPECT_EQ(file.read(buffer, 4, -1), 0);
}

// The first read of the header must take nothing more from the source: here the rest of the archive arrives only
// after that read has returned. A reader that looked further would wait; the watchdog then cancels the pipe.
TEST(PackedFile, FirstHeaderReadTouchesNothingBeyondTheHeader) {
  Bytes header = bytesOf("INST0300");
  Bytes whole = archive(header, bytesOf("body bytes"));
  MemoryPipe pipe;
  pipe.append(whole.data(), 8);
  PackedFile file(&pipe, 8);
  file.setVersion(Versions::V0300);

  std::atomic<bool> done{false};
  std::thread watchdog([&] {
    for (int i = 0; i < 100 && !done.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!done.load()) pipe.cancel();
  });
  uint8_t buffer[8] = {};
  int32_t got = file.read(buffer, 1, 8);
  done.store(true);
  watchdog.join();
  ASSERT_EQ(got, 8);
  EXPECT_EQ(Bytes(buffer, buffer + 8), header);

  pipe.append(whole.data() + 8, static_cast<int32_t>(whole.size() - 8));
  pipe.setComplete(true);
  EXPECT_EQ(readAll(file, 64), bytesOf("body bytes"));
}

TEST(PackedFile, SourceShorterThanTheHeaderDeliversTheHeaderZeroFilled) {
  MemoryPipe pipe;
  fill(pipe, bytesOf("INS"), 4096);
  PackedFile file(&pipe, 8);
  uint8_t buffer[8] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
  ASSERT_EQ(file.read(buffer, 1, 8), 8);
  EXPECT_EQ(Bytes(buffer, buffer + 8), concat({bytesOf("INS"), Bytes(5, 0)}));
  file.setVersion(Versions::V0300);
  EXPECT_EQ(file.read(buffer, 1, 8), 0);
}

TEST(PackedFile, EmptySourceDeliversNothing) {
  MemoryPipe pipe;
  pipe.setComplete(true);
  PackedFile file(&pipe, 8);
  file.setVersion(Versions::V0300);
  uint8_t buffer[8];
  EXPECT_EQ(file.read(buffer, 1, 8), 0);
}

TEST(PackedFile, WordsAreReadAndKeptButDoNotLimitTheBody) {
  Bytes body = randomBytes(3000, 5);
  for (uint32_t word3 : {0u, 1500u, 6000u, 0x7FFFFFFFu}) {
    SCOPED_TRACE(word3);
    MemoryPipe pipe;
    fill(pipe, archive(bytesOf("INST0300"), body, 99, 0xCAFEBABEu, word3), 1024);
    PackedFile file(&pipe, 8);
    file.setVersion(Versions::V0300);
    Bytes all = readAll(file, 512);
    EXPECT_EQ(all.size(), 8 + body.size());
    EXPECT_EQ(file.headerWord2(), 0xCAFEBABEu);
    EXPECT_EQ(file.headerWord3(), word3);
  }
}

// Pins the generator: seed 1 over a zero body gives the low bytes of its first states, stepped before each byte.
TEST(PackedFile, GeneratorSequenceForSeedOne) {
  const Bytes keystream = {0xA6, 0xE8, 0x02, 0x14, 0xBE, 0x1F, 0x6D, 0xA3};
  EXPECT_EQ(scrambled(Bytes(8, 0), 1), keystream);

  Bytes bytes = bytesOf("INST0300");
  put32(bytes, 1);
  put32(bytes, 0);
  put32(bytes, 8);
  bytes.insert(bytes.end(), keystream.begin(), keystream.end());
  MemoryPipe pipe;
  fill(pipe, bytes, 4096);
  PackedFile file(&pipe, 8);
  file.setVersion(Versions::V0300);
  EXPECT_EQ(readAll(file, 100), concat({bytesOf("INST0300"), Bytes(8, 0)}));
}

// The generator's step against the 64-bit reference where its remainder is computed by folding: products that land
// on the modulus, just below and above it, on 2^31 and at the top of the 32-bit range, and a spread of states.
TEST(PackedFile, GeneratorStepEqualsTheReferenceAtTheRemainderEdges) {
  // The state whose wrapped product lands on `wrapped`: the multiplier is odd, so it has an inverse mod 2^32.
  uint32_t inverse = PackedFile::kMultiplier;
  for (int i = 0; i < 5; ++i) inverse *= 2u - PackedFile::kMultiplier * inverse;
  auto stateFor = [&](uint32_t wrapped) { return (wrapped - PackedFile::kIncrement) * inverse; };
  for (uint32_t wrapped : {0u, 1u, 0x7FFFFFFDu, 0x7FFFFFFEu, 0x7FFFFFFFu, 0x80000000u, 0x80000001u, 0xFFFFFFFDu,
                           0xFFFFFFFEu, 0xFFFFFFFFu}) {
    SCOPED_TRACE(wrapped);
    uint32_t state = stateFor(wrapped);
    ASSERT_EQ(state * PackedFile::kMultiplier + PackedFile::kIncrement, wrapped);
    EXPECT_EQ(PackedFile::nextScrambleState(state), test_bytes::scrambleStep(state));
  }
  uint32_t state = PackedFile::kDefaultSeed;
  for (int i = 0; i < 1000000; ++i) {
    uint32_t next = PackedFile::nextScrambleState(state);
    ASSERT_EQ(next, test_bytes::scrambleStep(state)) << "state " << state;
    state = next ^ static_cast<uint32_t>(i) * 2654435761u;  // leave the generator's own cycle, cover all words
  }
}

// The whole-buffer scrambler against the step, byte for byte: runs that start on, end on and pass through each state
// whose wrapped product is one of the remainder's exceptions, and long runs from a spread of seeds.
TEST(PackedFile, ScramblingABufferEqualsStepByStep) {
  uint32_t inverse = PackedFile::kMultiplier;
  for (int i = 0; i < 5; ++i) inverse *= 2u - PackedFile::kMultiplier * inverse;
  auto stateBefore = [&](uint32_t state) { return (state - PackedFile::kIncrement) * inverse; };
  std::vector<uint32_t> seeds = {0u, 1u, PackedFile::kDefaultSeed, 0x7FFFFFFEu, 0x7FFFFFFFu, 0xFFFFFFFFu};
  for (uint32_t wrapped : {0x7FFFFFFEu, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFEu, 0xFFFFFFFFu}) {
    // The state whose product wraps to `wrapped`, and states up to nine steps before it (while the generator can
    // step into them: its states lie below the modulus), so the exception falls inside the run too, at every
    // place of the scrambler's passes of four bytes.
    uint32_t state = stateBefore(wrapped);
    seeds.push_back(state);
    for (int back = 0; back < 9 && state < PackedFile::kModulus; ++back) {
      state = stateBefore(state);
      seeds.push_back(state);
    }
  }
  for (uint32_t seed : seeds) {
    for (int32_t count : {1, 2, 3, 5, 17, 4096}) {
      SCOPED_TRACE(testing::Message() << "seed " << seed << ", " << count << " bytes");
      Bytes expected(static_cast<size_t>(count));
      for (int32_t i = 0; i < count; ++i) expected[static_cast<size_t>(i)] = static_cast<uint8_t>(i * 7 + 1);
      Bytes got = expected;
      uint32_t state = seed;
      for (uint8_t& byte : expected) {
        state = PackedFile::nextScrambleState(state);
        byte = static_cast<uint8_t>(byte ^ state);
      }
      EXPECT_EQ(PackedFile::scramble(got.data(), count, seed), state);
      ASSERT_EQ(got, expected);
    }
  }
  uint8_t untouched = 9;
  EXPECT_EQ(PackedFile::scramble(&untouched, 0, 1234u), 1234u);
  EXPECT_EQ(untouched, 9);
}

TEST(PackedFile, MissingSourceLeavesItClosed) {
  PackedFile fromPipe(static_cast<MemoryPipe*>(nullptr), 8);
  EXPECT_FALSE(fromPipe.isOpen());
  uint8_t buffer[4];
  EXPECT_EQ(fromPipe.read(buffer, 1, 4), 0);

  PackedFile fromFile(tempPath("does_not_exist").c_str(), 8);
  EXPECT_FALSE(fromFile.isOpen());
  EXPECT_EQ(fromFile.read(buffer, 1, 4), 0);

  MemoryPipe pipe;
  PackedFile good(&pipe, 8);
  EXPECT_TRUE(good.isOpen());
  EXPECT_EQ(good.mode(), PackedFile::ReadPipe);
  EXPECT_EQ(good.write(buffer, 1, 4), 0);
}

// ---- Reading: versions and the legacy LZ body ----

struct VersionCase {
  const char* version;
  bool legacy;
};

class VersionOrder : public ::testing::TestWithParam<VersionCase> {};

TEST_P(VersionOrder, BodyFormatFollowsTheIntegerOrderOfTheVersionWord) {
  const Bytes eight = bytesOf("ABCDEFGH");
  Bytes body = BitWriter().literals(eight).end().bytes;
  MemoryPipe pipe;
  fill(pipe, archive(bytesOf("INST????"), body), 4096);
  PackedFile file(&pipe, 8);
  char version[5] = {};
  std::copy(GetParam().version, GetParam().version + 4, version);
  file.setVersion(makeFourCC(version));
  Bytes all = readAll(file, 64);
  ASSERT_GE(all.size(), 8u);
  EXPECT_EQ(Bytes(all.begin() + 8, all.end()), GetParam().legacy ? eight : body);
}

INSTANTIATE_TEST_SUITE_P(PackedFile, VersionOrder,
                         ::testing::Values(VersionCase{"0100", true}, VersionCase{"0200", true},
                                           VersionCase{"1000", true}, VersionCase{"9200", true},
                                           VersionCase{"0300", false}, VersionCase{"0301", false},
                                           VersionCase{"0400", false}, VersionCase{"1103", false}));

struct LegacyCase {
  const char* name;
  Bytes body;
  Bytes decoded;
};

std::vector<LegacyCase> legacyCases() {
  Bytes longRun;
  BitWriter many;
  for (int i = 0; i < 6000; ++i) longRun.push_back(static_cast<uint8_t>(i * 7));
  for (size_t i = 0; i < longRun.size(); i += 8)
    many.literals(Bytes(longRun.begin() + i, longRun.begin() + std::min(i + 8, longRun.size())));
  // The window has wrapped: position 1 now holds literal 4096. The body spans more than one input buffer.
  many.match(1, 17).end();
  Bytes longDecoded = longRun;
  longDecoded.insert(longDecoded.end(), longRun.begin() + 4096, longRun.begin() + 4096 + 17);

  return {
      {"eight_literals_then_end", BitWriter().literals(bytesOf("12345678")).end().bytes, bytesOf("12345678")},
      {"literals_then_overlapping_match", BitWriter().literals(bytesOf("ab")).match(1, 4).end().bytes,
       bytesOf("ababab")},
      {"longest_match", BitWriter().literals(bytesOf("x")).match(1, 17).end().bytes, Bytes(18, 'x')},
      {"two_runs_and_a_match", BitWriter().literals(bytesOf("hello")).literals(bytesOf(" w")).match(5, 2).end().bytes,
       bytesOf("hello wo ")},
      {"end_marker_only", BitWriter().end().bytes, {}},
      {"empty_body", {}, {}},
      // The source ends inside a literal run: the missing bytes read as zeros, then the flag and position read as 0.
      {"truncated_literal_run", BitWriter().put(1, 1).put(7, 3).put('a', 8).put('b', 8).put('c', 8).bytes,
       concat({bytesOf("abc"), Bytes(5, 0)})},
      {"many_literal_runs_then_match", many.bytes, longDecoded},
      // A field that cannot be completed reads as 0 and leaves the bits still waiting in place: here the second
      // literal fails, the waiting 1 bit then starts a run of one literal (which fails too), and the body ends.
      {"cut_short_waiting_bits_still_count", BitWriter().put(1, 1).put(1, 3).put('a', 8).put(0x8, 4).bytes,
       concat({bytesOf("a"), Bytes(2, 0)})},
      // Bits after the end marker are never looked at.
      {"bytes_after_the_end", concat({BitWriter().literals(bytesOf("z")).end().bytes, bytesOf("garbage")}),
       bytesOf("z")},
  };
}

// A "0200" archive of `body` read from a pipe of `pipeBlock`-byte blocks, its 8-byte raw header already taken.
struct LegacyArchive {
  LegacyArchive(const Bytes& body, size_t pipeBlock) {
    fill(pipe, archive(bytesOf("INST0200"), body, 0xBEEF), pipeBlock);
    file.reset(new PackedFile(&pipe, 8));
    file->setVersion(Versions::V0200);
    Bytes header(8);
    headerRead = file->read(header.data(), 1, 8) == 8;
  }
  MemoryPipe pipe;
  std::unique_ptr<PackedFile> file;
  bool headerRead = false;
};

TEST(PackedFile, LegacyBodiesDecodeWhateverTheReadSize) {
  for (const LegacyCase& c : legacyCases()) {
    for (int32_t chunk : {1, 3, 8, 4096}) {
      SCOPED_TRACE(::testing::Message() << c.name << ", reads of " << chunk);
      LegacyArchive legacy(c.body, 5);
      ASSERT_TRUE(legacy.headerRead);
      EXPECT_EQ(readAll(*legacy.file, chunk), c.decoded);
      uint8_t more[4];
      EXPECT_EQ(legacy.file->read(more, 1, 4), 0);
      EXPECT_EQ(legacy.file->read(more, 1, 4), 0);
    }
  }
}

// Legacy bodies in lockstep with the format's reference decoder: a packed text of several input buffers, whole,
// cut at many lengths and with bits flipped across it, read in pieces of every kind of size. The decoder takes
// whole tokens straight from the loaded input while 16 bytes of it remain, the rest field by field; the bytes must
// be the reference's wherever that switch falls. At a cut the packed file's own rule holds: a field that meets the
// end reads as 0 without shifting the bits held, which the fields after it still read.
TEST(PackedFile, LegacyBodiesDecodeAsTheReferenceDecoder) {
  Bytes text;
  for (int i = 0; text.size() < 30000; ++i) {
    std::string line = "line " + std::to_string(i % 97) + " of the body, " + std::to_string(i * 31 % 1000) + "\n";
    text.insert(text.end(), line.begin(), line.end());
  }
  Bytes noise = randomBytes(3000, 21);
  text.insert(text.end(), noise.begin(), noise.end());
  BitWriter packed;
  ASSERT_TRUE(lzEncode(text.data(), text.size(), LzMode::Fast, packed));
  std::vector<std::pair<std::string, Bytes>> bodies = {{"whole", packed.bytes}};
  for (size_t cut : {size_t{1}, size_t{17}, size_t{4095}, size_t{4096}, size_t{4097}, packed.bytes.size() / 2,
                     packed.bytes.size() - 1}) {
    bodies.push_back({"cut at " + std::to_string(cut), Bytes(packed.bytes.begin(), packed.bytes.begin() + cut)});
  }
  std::mt19937 random(22);
  for (int k = 0; k < 12; ++k) {
    Bytes flipped = packed.bytes;
    for (int f = 0; f < 1 + k % 3; ++f) flipped[random() % flipped.size()] ^= static_cast<uint8_t>(1u << (random() % 8));
    bodies.push_back({"bits flipped, case " + std::to_string(k), flipped});
  }
  for (const auto& body : bodies) {
    test_lz::ReferenceDecoder reference(body.second, test_lz::ReferenceDecoder::MissingByte::KeepsTheAccumulator);
    const Bytes expected = reference.read(size_t{1} << 22);
    for (int32_t chunk : {1, 5, 4096, 65536}) {
      SCOPED_TRACE(::testing::Message() << body.first << ", reads of " << chunk);
      LegacyArchive legacy(body.second, 4000);
      ASSERT_TRUE(legacy.headerRead);
      const Bytes got = readAll(*legacy.file, chunk);
      ASSERT_EQ(got.size(), expected.size());
      EXPECT_TRUE(got == expected);
    }
  }
}

// Large bodies, whose keys come from the generator's cycle once it is reached: the bytes are those of the
// generator stepped byte by byte, from a complete pipe and from a file, in every read size, for current and legacy
// (LZ) bodies. The cycle is looked for at the header when the declared size is large (for half as many steps as it
// has bytes), else once the body read reaches 1 MiB; seed 13 needs 533,902 steps, more than a body declared at
// 1 MiB allows, so that body is read with the generator stepped throughout.
TEST(PackedFile, LargeBodiesReadAsTheGeneratorSteppedByteByByte) {
  Bytes big = randomBytes((5u << 19) + 77, 3);  // 2.5 MiB and a bit
  for (size_t i = 0; i < big.size(); i += 3) big[i] = static_cast<uint8_t>(i >> 9);  // something to match
  BitWriter packed;
  ASSERT_TRUE(lzEncode(big.data(), big.size(), LzMode::Fast, packed));
  struct Case {
    const char* name;
    FourCC version;
    Bytes body;         // as it lies in the archive, before scrambling
    Bytes decoded;      // what reading the body gives
    uint32_t seed;
    uint32_t declared;  // header word 3
  };
  Bytes small(Bytes(big.begin(), big.begin() + (1 << 20) - 1));
  const uint32_t bigSize = static_cast<uint32_t>(big.size());
  const Case cases[] = {
      {"current", Versions::V0300, big, big, 0x51ED, bigSize},
      {"legacy_lz", Versions::V0200, packed.bytes, big, 0x51ED, static_cast<uint32_t>(packed.bytes.size())},
      {"current_declared_small", Versions::V0300, big, big, 0x51ED, 5},
      {"current_declared_longer", Versions::V0300, big, big, 13, 4 * bigSize},
      {"current_cycle_beyond_the_search", Versions::V0300, big, big, 13, 1u << 20},
      {"current_below_the_size", Versions::V0300, small, small, 0x51ED, static_cast<uint32_t>(small.size())},
  };
  for (const Case& c : cases) {
    Bytes stored = archive(bytesOf("INST0300"), c.body, c.seed, 0, c.declared);
    std::string path = tempPath(std::string("cycle_") + c.name);
    FILE* out = std::fopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(std::fwrite(stored.data(), 1, stored.size(), out), stored.size());
    std::fclose(out);
    for (bool fromFile : {false, true}) {
      for (int32_t chunk : {1, 4096, 100000}) {
        if (chunk == 1 && c.version != Versions::V0300) continue;  // a byte a read through LZ takes long
        SCOPED_TRACE(::testing::Message() << c.name << (fromFile ? ", file" : ", pipe") << ", reads of " << chunk);
        MemoryPipe pipe;
        if (!fromFile) fill(pipe, stored, 65472);
        std::unique_ptr<PackedFile> file(fromFile ? new PackedFile(path.c_str(), 8) : new PackedFile(&pipe, 8));
        file->setVersion(c.version);
        Bytes got = readAll(*file, chunk);
        EXPECT_TRUE(got == concat({bytesOf("INST0300"), c.decoded})) << got.size() << " bytes";
      }
    }
    std::remove(path.c_str());
  }
}

// Whatever the bytes, reading ends and stays inside the buffers (run under the sanitizers to see the second half).
TEST(PackedFile, ArbitraryBodiesEndCleanly) {
  const uint32_t seed = std::random_device{}();
  SCOPED_TRACE(::testing::Message() << "seed " << seed);
  std::mt19937 random(seed);
  for (int round = 0; round < 40; ++round) {
    Bytes raw = randomBytes(random() % 12000, static_cast<uint32_t>(random()));
    int32_t headerLength = static_cast<int32_t>(random() % 20);
    bool legacy = round % 2 == 0;
    MemoryPipe pipe;
    fill(pipe, raw, 1 + random() % 5000);
    PackedFile file(&pipe, headerLength);
    file.setVersion(legacy ? Versions::V0100 : Versions::V0300);
    Bytes all = readAll(file, static_cast<int32_t>(1 + random() % 3000));
    if (!legacy) {
      size_t expected =
          raw.size() <= static_cast<size_t>(headerLength) + 12 ? static_cast<size_t>(headerLength) : raw.size() - 12;
      if (raw.empty()) expected = 0;
      EXPECT_EQ(all.size(), expected);
    }
  }
}

// ---- Writing ----

class Writer : public ::testing::Test {
 protected:
  void TearDown() override { std::remove(path.c_str()); }

  std::string path = tempPath(::testing::UnitTest::GetInstance()->current_test_info()->name());
};

struct RoundTripCase {
  int32_t headerLength;
  size_t bodyLength;
  size_t writeChunk;
};

class CurrentRoundTrip : public Writer, public ::testing::WithParamInterface<RoundTripCase> {};

TEST_P(CurrentRoundTrip, WriterLayoutReadsBackThroughFileAndPipe) {
  const RoundTripCase& c = GetParam();
  Bytes header = randomBytes(static_cast<size_t>(c.headerLength), 10);
  Bytes body = randomBytes(c.bodyLength, 11);
  Bytes stream = concat({header, body});
  {
    PackedFile writer(path.c_str(), c.headerLength, Versions::V0300, 0xABCDEF);
    ASSERT_TRUE(writer.isOpen());
    EXPECT_EQ(writer.mode(), PackedFile::WriteFile);
    for (size_t offset = 0; offset < stream.size(); offset += c.writeChunk) {
      int32_t piece = static_cast<int32_t>(std::min(c.writeChunk, stream.size() - offset));
      ASSERT_EQ(writer.write(stream.data() + offset, 1, piece), piece);
    }
    ASSERT_TRUE(writer.finish());
    EXPECT_EQ(writer.headerWord3(), body.size());
    EXPECT_TRUE(writer.finish());
    EXPECT_EQ(writer.write(stream.data(), 1, 1), 0);
  }

  Bytes onDisk = readFile(path);
  EXPECT_TRUE(onDisk == archive(header, body, 0xABCDEF, 0, static_cast<uint32_t>(body.size())));

  PackedFile fromFile(path.c_str(), c.headerLength);
  ASSERT_TRUE(fromFile.isOpen());
  EXPECT_EQ(fromFile.mode(), PackedFile::ReadFile);
  fromFile.setVersion(Versions::V0300);
  EXPECT_TRUE(readAll(fromFile, 1000) == stream);

  MemoryPipe pipe;
  fill(pipe, onDisk, 333);
  PackedFile fromPipe(&pipe, c.headerLength);
  fromPipe.setVersion(Versions::V0300);
  EXPECT_TRUE(readAll(fromPipe, 4096) == stream);
  EXPECT_EQ(fromPipe.headerWord3(), body.size());
}

INSTANTIATE_TEST_SUITE_P(PackedFile, CurrentRoundTrip,
                         ::testing::Values(RoundTripCase{8, 0, 8}, RoundTripCase{8, 1, 1}, RoundTripCase{8, 4095, 5},
                                           RoundTripCase{8, 4096, 4104}, RoundTripCase{8, 4097, 1000},
                                           RoundTripCase{8, 50000, 65536}, RoundTripCase{0, 100, 7},
                                           RoundTripCase{3, 9000, 2}, RoundTripCase{8, (3u << 20) + 5, 65536}));

TEST_F(Writer, SameInputGivesTheSameArchive) {
  Bytes stream = concat({bytesOf("INST0300"), randomBytes(7000, 12)});
  Bytes files[2];
  for (Bytes& file : files) {
    {
      PackedFile writer(path.c_str(), 8, Versions::V0300);
      ASSERT_EQ(writer.write(stream.data(), 1, static_cast<int32_t>(stream.size())),
                static_cast<int32_t>(stream.size()));
    }  // the destructor finishes the file
    file = readFile(path);
  }
  EXPECT_EQ(wordAt(files[0], 8), PackedFile::kDefaultSeed);
  EXPECT_EQ(wordAt(files[0], 16), 7000u);
  EXPECT_TRUE(files[0] == files[1]);
}

TEST_F(Writer, ShortRawHeaderIsPaddedSoTheWordsStayInPlace) {
  {
    PackedFile writer(path.c_str(), 8, Versions::V0300, 5);
    ASSERT_EQ(writer.write("INS", 1, 3), 3);
    ASSERT_TRUE(writer.finish());
  }
  Bytes onDisk = readFile(path);
  ASSERT_EQ(onDisk.size(), 20u);
  EXPECT_EQ(Bytes(onDisk.begin(), onDisk.begin() + 8), concat({bytesOf("INS"), Bytes(5, 0)}));
  EXPECT_EQ(wordAt(onDisk, 8), 5u);
  EXPECT_EQ(wordAt(onDisk, 16), 0u);
}

struct BitsCase {
  const char* name;
  std::vector<std::pair<uint32_t, int32_t>> fields;
  Bytes body;
};

// Bit fields written after an 8-byte header, read back as the plain body bytes after the finishing padding.
TEST_F(Writer, WriteBitsPacksMsbFirstAndPadsWithZeros) {
  const BitsCase cases[] = {
      {"nothing_waiting_emits_nothing", {}, {}},
      {"three_waiting_emit_one_byte_low_bits_zero", {{0x5, 3}}, {0xA0}},
      {"three_ones_waiting", {{0x7, 3}}, {0xE0}},
      {"whole_bytes", {{0xAB, 8}, {0xCD, 8}}, {0xAB, 0xCD}},
      {"twelve_and_four", {{0xABC, 12}, {0x4, 4}}, {0xAB, 0xC4}},
      {"only_the_low_bits_of_the_value", {{0xFFF1, 4}, {0x0, 4}}, {0x10}},
      {"wide_fields", {{0x123456, 24}, {0x89ABCDEF, 32}, {1, 1}}, {0x12, 0x34, 0x56, 0x89, 0xAB, 0xCD, 0xEF, 0x80}},
      {"zero_width_is_nothing", {{0xFF, 0}, {0x1, 1}}, {0x80}},
      {"seven_waiting", {{0x7F, 7}}, {0xFE}},
  };
  for (const BitsCase& c : cases) {
    SCOPED_TRACE(c.name);
    {
      PackedFile writer(path.c_str(), 8, Versions::V0300, 77);
      ASSERT_EQ(writer.write("INST0300", 1, 8), 8);
      for (const auto& field : c.fields) writer.writeBits(field.first, field.second);
      ASSERT_TRUE(writer.finish());
      EXPECT_EQ(writer.headerWord3(), c.body.size());
    }
    Bytes onDisk = readFile(path);
    ASSERT_EQ(onDisk.size(), 20 + c.body.size());
    EXPECT_EQ(wordAt(onDisk, 16), c.body.size());
    EXPECT_EQ(Bytes(onDisk.begin() + 20, onDisk.end()), scrambled(c.body, 77));
  }
}

TEST_F(Writer, BitsAndBytesMixAcrossBufferFlushes) {
  Bytes expected;
  {
    PackedFile writer(path.c_str(), 8, Versions::V0300, 3);
    ASSERT_EQ(writer.write("INST0300", 1, 8), 8);
    Bytes block = randomBytes(5000, 13);
    writer.writeBits(0xF, 4);
    ASSERT_EQ(writer.write(block.data(), 1, 5000), 5000);
    writer.writeBits(0x0, 4);
    ASSERT_TRUE(writer.finish());
    BitWriter bits;
    bits.put(0xF, 4);
    for (uint8_t byte : block) bits.put(byte, 8);
    bits.put(0, 4);
    expected = bits.bytes;
  }
  PackedFile reader(path.c_str(), 8);
  reader.setVersion(Versions::V0300);
  EXPECT_TRUE(readAll(reader, 4096) == concat({bytesOf("INST0300"), expected}));
  EXPECT_EQ(reader.headerWord3(), 5001u);
}

TEST_F(Writer, FileThatCannotBeCreatedLeavesTheWriterClosed) {
  std::string missing = ::testing::TempDir() + "no_such_folder_packed_file/archive.bin";
  PackedFile writer(missing.c_str(), 8, Versions::V0300);
  EXPECT_FALSE(writer.isOpen());
  EXPECT_EQ(writer.write("INST0300", 1, 8), 0);
  writer.writeBits(1, 8);
  EXPECT_FALSE(writer.finish());
}

// When the file is gone before the finish, word 3 cannot be patched and the finish says so. (Windows refuses to
// delete a file that is open, so there the case cannot be set up.)
TEST_F(Writer, FinishReportsAWordThreeThatCannotBePatched) {
  PackedFile writer(path.c_str(), 8, Versions::V0300);
  ASSERT_EQ(writer.write("INST0300body", 1, 12), 12);
  if (std::remove(path.c_str()) != 0) GTEST_SKIP() << "an open file cannot be removed here";
  EXPECT_FALSE(writer.finish());
  EXPECT_FALSE(writer.finish());
}

TEST_F(Writer, ReadingSideOperationsDoNothingOnAWriter) {
  PackedFile writer(path.c_str(), 8, Versions::V0300);
  uint8_t buffer[4];
  EXPECT_EQ(writer.read(buffer, 1, 4), 0);
  MemoryPipe pipe;
  PackedFile reader(&pipe, 8);
  reader.writeBits(0xFF, 8);
  EXPECT_FALSE(reader.finish());
}

// ---- Writing the legacy LZ body ----

struct LegacyWriteCase {
  const char* name;
  Bytes body;
};

TEST_F(Writer, LegacyBodiesRoundTripInBothEncoderModes) {
  Bytes repeated;
  for (int i = 0; i < 2000; ++i) {
    Bytes word = bytesOf("torvix ");
    repeated.insert(repeated.end(), word.begin(), word.end());
  }
  const LegacyWriteCase cases[] = {
      {"empty", {}},
      {"one_byte", {0x42}},
      {"zeros", Bytes(10000, 0)},
      {"random", randomBytes(9000, 14)},
      {"repeated_text", repeated},
  };
  for (LzMode lzMode : {LzMode::Optimal, LzMode::Fast}) {
    for (const LegacyWriteCase& c : cases) {
      SCOPED_TRACE(::testing::Message() << c.name << (lzMode == LzMode::Fast ? " fast" : " optimal"));
      auto pack = [&](const Bytes& stream) {
        PackedFile writer(path.c_str(), 8, Versions::V0200, 21, lzMode);
        EXPECT_EQ(writer.write(stream.data(), 1, static_cast<int32_t>(stream.size())),
                  static_cast<int32_t>(stream.size()));
        EXPECT_TRUE(writer.finish());
        return readFile(path);
      };
      Bytes stream = concat({bytesOf("INST0200"), c.body});
      Bytes onDisk = pack(stream);
      ASSERT_GE(onDisk.size(), 22u);  // at least the end marker, 13 bits
      EXPECT_EQ(wordAt(onDisk, 16), onDisk.size() - 20);

      MemoryPipe pipe;
      fill(pipe, onDisk, 4096);
      PackedFile reader(&pipe, 8);
      reader.setVersion(Versions::V0200);
      Bytes decoded = readAll(reader, 1000);
      EXPECT_TRUE(decoded == stream);
      EXPECT_TRUE(pack(decoded) == onDisk);  // encoding the decoded stream again gives the same archive
    }
  }
}

}  // namespace
