// Writes the fuzz targets' seed corpora with the project's own writer: small archives of every framing, packing
// and the multi-stream, the codecs' packed bodies, and a small executable image.
// Usage: make_fuzz_seeds OUTDIR  (creates OUTDIR/<target>/seed-N)
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "chunks/chunk_document.h"
#include "shell/checksum_chunk.h"
#include "shell/file_chunk.h"
#include "streams/lz_codec.h"
#include "streams/packed_file.h"
#include "streams/rle_codec.h"
#include "tests/support/hostile_archives.h"
#include "tests/support/test_pe_image.h"

namespace {

std::string outDir;

void writeSeed(const char* target, int n, const std::vector<uint8_t>& bytes) {
  std::string folder = outDir + "/" + target;
  mkdir(outDir.c_str(), 0755);
  mkdir(folder.c_str(), 0755);
  std::string path = folder + "/seed-" + std::to_string(n);
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return;
  if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

std::vector<uint8_t> readFile(const std::string& path) {
  std::vector<uint8_t> bytes;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return bytes;
  int c;
  while ((c = std::fgetc(f)) != EOF) bytes.push_back(static_cast<uint8_t>(c));
  std::fclose(f);
  return bytes;
}

// An archive of a few members, saved with the given packing and transport (with the checksum record when not
// carried by a multi-stream); returns its raw bytes.
std::vector<uint8_t> makeArchive(uint8_t packing, bool multiStream) {
  ChunkDocument document;
  const char* texts[] = {"viewer.txt", "hello hello hello hello", "data.bin", "\x01\x02\x03\x04\x01\x02\x03\x04"};
  for (int i = 0; i < 4; i += 2) {
    FileChunk* member = new FileChunk;
    member->setName(texts[i]);
    member->setContents(reinterpret_cast<const uint8_t*>(texts[i + 1]), static_cast<int32_t>(std::strlen(texts[i + 1])));
    member->setPacking(packing);
    document.appendChildren(member);
  }
  FileChunk* nested = new FileChunk;
  nested->setName("nested");
  document.firstChild()->appendAttachments(nested);
  if (!multiStream) {
    // The checksum record instpack writes, last.
    ChecksumChunk* sums = new ChecksumChunk;
    for (Chunk* chunk = document.firstChild(); chunk != nullptr; chunk = chunk->nextSibling()) {
      sums->addMember(*static_cast<FileChunk*>(chunk));
    }
    document.appendChildren(sums);
  }
  ChunkDocument::SaveOptions options;
  options.multiStream = multiStream;
  options.maxActive = 1;
  std::string path = outDir + "/.seed-archive";
  document.saveToFile(path.c_str(), options, PackedFile::kDefaultSeed);
  std::vector<uint8_t> bytes = readFile(path);
  std::remove(path.c_str());
  return bytes;
}

// An archive of an older version written by the packed-file writer: the raw header, then `records` as the legacy LZ
// body.
std::vector<uint8_t> makeLegacyArchive(FourCC version, const uint8_t* records, size_t count) {
  std::string path = outDir + "/.seed-archive";
  PackedFile* file = new PackedFile(path.c_str(), 8, version);
  uint8_t header[8] = {'I', 'N', 'S', 'T', 0, 0, 0, 0};
  for (int i = 0; i < 4; ++i) header[4 + i] = static_cast<uint8_t>(version >> (8 * i));
  file->write(header, 1, 8);
  file->write(records, 1, static_cast<int32_t>(count));
  file->finish();
  delete file;
  std::vector<uint8_t> bytes = readFile(path);
  std::remove(path.c_str());
  return bytes;
}

// The decoded stream after the 8-byte header.
std::vector<uint8_t> decodedBody(const std::vector<uint8_t>& archive) {
  std::vector<uint8_t> body;
  uint32_t state = archive.size() >= 12 ? (archive[8] | archive[9] << 8 | archive[10] << 16 |
                                           static_cast<uint32_t>(archive[11]) << 24)
                                        : 0;
  for (size_t i = 20; i < archive.size(); ++i) {
    state = PackedFile::nextScrambleState(state);
    body.push_back(static_cast<uint8_t>(archive[i] ^ (state & 0xFF)));
  }
  return body;
}

// A minimal PE32 image holding `payload` as resource "BINARY" 113.
std::vector<uint8_t> makeImage(const std::vector<uint8_t>& payload) {
  return test_pe::makeImage("BINARY", 113, payload.data(), payload.size());
}

std::vector<uint8_t> packWith(ChunkCodec& codec, const char* text) {
  int32_t length = 0;
  uint8_t* out = nullptr;
  std::vector<uint8_t> bytes;
  if (codec.encode(static_cast<int32_t>(std::strlen(text)), reinterpret_cast<const uint8_t*>(text), &length, &out)) {
    bytes.assign(out, out + length);
  }
  std::free(out);
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_fuzz_seeds OUTDIR\n");
    return 2;
  }
  outDir = argv[1];
  // The archives are written to a file inside the output folder before the first seed is.
  mkdir(outDir.c_str(), 0755);
  int n = 0;
  for (uint8_t packing : {0, 1, 2}) {
    for (bool multiStream : {false, true}) {
      std::vector<uint8_t> archive = makeArchive(packing, multiStream);
      writeSeed("packed_file", n, archive);
      if (packing == 1) writeSeed("pe_resource", multiStream ? 1 : 0, makeImage(archive));
      std::vector<uint8_t> body = decodedBody(archive);
      std::vector<uint8_t> input(1, 2);  // version "0300"
      input.insert(input.end(), body.begin(), body.end());
      writeSeed("document_load", n, input);
      writeSeed("checked_members", n, body);
      if (multiStream && body.size() > 13) {
        // The multi-stream record is the first: tag, length, parent index, packing byte, then its body.
        writeSeed("multi_stream", n, std::vector<uint8_t>(body.begin() + 13, body.end() - 4));
      }
      ++n;
    }
  }
  // Legacy framings built by hand: "0100" records are tag, length, body; a "BIN " body in "0100" carries a
  // zero-terminated name.
  const uint8_t legacy[] = {0, 'B', 'I', 'N', ' ', 12, 0, 0, 0, 3, 0, 0, 0, 'a', '.', 't', 0, 'x', 'y', 'z', 0,
                            'E', 'N', 'D', ' '};
  writeSeed("document_load", n++, std::vector<uint8_t>(legacy, legacy + sizeof legacy));
  const uint8_t legacy200[] = {1,   'B', 'I', 'N', ' ', 11, 0, 0, 0, 3, 0, 0, 0, 1, 0, 0, 0, 'a', 'x', 'y', 'z',
                               4,   0,   0,   0,   'E', 'N', 'D', ' ', 4, 0, 0, 0, 'E', 'N', 'D', ' '};
  writeSeed("document_load", n++, std::vector<uint8_t>(legacy200, legacy200 + sizeof legacy200));
  writeSeed("packed_file", n++, makeLegacyArchive(Versions::V0100, legacy + 1, sizeof legacy - 1));
  writeSeed("packed_file", n++, makeLegacyArchive(Versions::V0200, legacy200 + 1, sizeof legacy200 - 1));
  std::vector<uint8_t> nested = hostile_archives::nestedSections(200);
  writeSeed("packed_file", n++, makeLegacyArchive(Versions::V0200, nested.data(), nested.size()));
  // A current archive declaring a 2 MiB body, whose seed lies on one of the generator's short cycles (691 states):
  // the reader combines its body from the cycle's keys after the first 1,023 bytes.
  std::vector<uint8_t> cycling = {'I', 'N', 'S', 'T', '0', '3', '0', '0'};
  for (uint32_t word : {1139602u, 0u, 2u << 20}) {
    for (int k = 0; k < 4; ++k) cycling.push_back(static_cast<uint8_t>(word >> (8 * k)));
  }
  for (int i = 0; i < 3000; ++i) cycling.push_back(static_cast<uint8_t>(i * 7));
  writeSeed("packed_file", n++, cycling);

  // The hostile shapes, small: deep "0200" nesting and "0300" parent chains, many members plain and in "MSTR", a
  // "MSTR" body of one-byte blocks to as many sub-streams, and size fields claiming 2 GB. document_load takes the
  // decoded stream behind a version byte; multi_stream the body of the first ("MSTR") record.
  struct Shape {
    uint8_t versionByte;
    std::vector<uint8_t> records;
  };
  const Shape shapes[] = {
      {1, hostile_archives::nestedSections(120)},
      {2, hostile_archives::parentChain(150)},
      {2, hostile_archives::flatMembers(120)},
      {2, hostile_archives::multiStreamMembers(60)},
      {2, hostile_archives::multiStreamOneByteBlocks(300)},
      {2, hostile_archives::sizeClaims(3, 0x7FFFFFF0)},
  };
  for (const Shape& shape : shapes) {
    std::vector<uint8_t> input(1, shape.versionByte);
    input.insert(input.end(), shape.records.begin(), shape.records.end());
    writeSeed("document_load", n, input);
    const std::vector<uint8_t>& r = shape.records;
    if (r.size() > 17 && r[0] == 'M' && r[1] == 'S' && r[2] == 'T' && r[3] == 'R') {
      writeSeed("multi_stream", n, std::vector<uint8_t>(r.begin() + 13, r.end() - 4));
    }
    ++n;
  }

  const char* samples[] = {"abcabcabc", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "The quick brown fox jumps over the lazy dog"};
  int k = 0;
  for (const char* sample : samples) {
    LzCodec lz(nullptr);
    writeSeed("lz_codec", k, packWith(lz, sample));
    RleCodec rle(nullptr);
    writeSeed("rle_codec", k, packWith(rle, sample));
    ++k;
  }
  return 0;
}
