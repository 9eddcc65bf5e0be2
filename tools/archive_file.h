// ArchiveFile: an archive the tool was given, a bare archive file (read as its members are loaded), standard input
// or resource "BINARY" 113 of a Windows executable, loaded into a ChunkDocument. Owns the document. Loads on one
// thread (members that only check their bodies decode them on the default runner's workers, tools/checked_member.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "chunks/chunk_document.h"
#include "shell/checksum_chunk.h"
#include "shell/member_pairing.h"
#include "tools/member_packing.h"

class FileChunk;
class MemoryPipe;
class ProgressBar;

class ArchiveFile {
 public:
  enum class Outcome {
    Clean,       // every record read, ended by "END " or the end of the data
    Damaged,     // the header was good but the records were cut short or damaged; members read before it remain
    NotArchive,  // unreadable file, not an archive, or a major version this tool does not read
  };

  ArchiveFile();
  ~ArchiveFile();
  ArchiveFile(const ArchiveFile&) = delete;
  ArchiveFile& operator=(const ArchiveFile&) = delete;

  // Reads and loads `path`. The outcome's message (problem()) names the file and what was wrong. `memberListener`
  // (may be null) is told of each member as soon as its record has been read (ChunkEvent::Loaded), before the
  // checksum record that judges it.
  Outcome load(const std::string& path, bool showProgress, Chunk* memberListener = nullptr);

  // Top-level "BIN " members in document order.
  const std::vector<FileChunk*>& members() const { return fileMembers; }
  // The member the installer would find for `name`: the last one of that name, without regard to ASCII case.
  const FileChunk* find(const char* name) const;
  // Its position in members(), or -1.
  int64_t findIndex(const char* name) const;

  // The archive's checksum record (the last top-level one), or null when it has none.
  const ChecksumChunk* checksums() const { return checksumRecord; }
  // What the installer makes of member i (shell/member_pairing.h): whole, unchecked, or damaged and why.
  ChecksumChunk::Verdict verdict(size_t i) const { return pairing.verdict(static_cast<int32_t>(i)); }
  // The checksum record's entry member i is paired with (for a member listed as another, the entry that wins its
  // name), or null when the record has none for it (or there is no record).
  const ChecksumChunk::Entry* entry(size_t i) const { return pairing.entry(static_cast<int32_t>(i)); }
  // Why member i is damaged, in words ("cut short at offset 10 of its 20 bytes", ...); empty when it is not.
  std::string damage(size_t i) const;
  // Entries of the checksum record that no member of the archive answers to (members that went missing).
  const std::vector<const ChecksumChunk::Entry*>& missingMembers() const { return unanswered; }
  // Whether the installer would treat `name` as damaged: its member is damaged, or it has none the checksum record
  // lists it.
  bool nameDamaged(const char* name) const { return pairing.nameDamaged(name); }

  // Writes `document` as an archive file scrambled with `seed`, with `trailer` (may be null) as the last record
  // after every other one, stored, a top-level chunk: the indices every other record takes stay as without it.
  static bool save(const char* fileName, ChunkDocument* document, const ChunkDocument::SaveOptions& options,
                   uint32_t seed, Chunk* trailer);
  // Reads a whole file ("-": standard input), at most 2 GiB, a regular file's size checked before reading; false
  // with a message naming the file and the reason.
  static bool readWholeFile(const std::string& path, std::vector<uint8_t>* bytes, std::string* problem);
  // The same, but once the first bytes show a bare archive (no executable's "MZ") the rest goes into `pipe` as
  // it is read, the first bytes with it, so the file is held once: `bytes` then keeps only the first
  // kHeadBytes, `*piped` is set and `*total` is the file's size. `*copied` is false when the pipe ran out of memory.
  static bool readFile(const std::string& path, std::vector<uint8_t>* bytes, MemoryPipe* pipe, bool* piped,
                       size_t* total, bool* copied, std::string* problem);
  static constexpr size_t kHeadBytes = 20;
  // Sizes in the archive formats are signed 32-bit: no larger file can be packed or be an archive.
  static constexpr size_t kLargestFile = 0x7FF00000u;
  // Whether `path` is a regular file, at most kLargestFile bytes, whose first bytes (up to kHeadBytes, put into
  // `head`) are not an executable's "MZ": a bare archive that can be read in place. `*size` is its size. False for
  // standard input and for anything that cannot be measured or opened (readFile then says why).
  static bool readBareHead(const std::string& path, std::vector<uint8_t>* head, size_t* size);
  // The pipe's blocks: 64 KiB less room for the allocator's own header, so a block the allocator maps on its own
  // takes exactly 16 pages.
  static constexpr int32_t kPipeBlockBytes = 64 * 1024 - 64;

  // What went wrong (empty when nothing did); and a warning such as a newer minor version.
  const std::string& problem() const { return problemText; }
  const std::string& warning() const { return warningText; }
  bool embedded() const { return fromExecutable; }
  // An executable with a seal resource ("BINARY" 114) whose archive does not match it, and holds no intact checksum
  // record: every member counts as damaged, as the setup program counts them.
  bool sealBroken() const { return condemned; }
  // The packing that applies to each member and its packed size, as the load found them.
  const MemberPacking& packing() const { return packings; }

 private:
  ChunkDocument* document;
  MemberPacking packings;
  void judgeMembers();

  std::vector<FileChunk*> fileMembers;
  MemberPairing pairing;
  std::vector<const ChecksumChunk::Entry*> unanswered;
  const ChecksumChunk* checksumRecord = nullptr;
  std::string problemText;
  std::string warningText;
  bool fromExecutable = false;
  bool sealMismatch = false;  // the executable has a seal and its archive does not match it
  bool condemned = false;
};
