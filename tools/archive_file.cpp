#include "tools/archive_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "chunks/chunk_document.h"
#include "chunks/chunk_event.h"
#include "shell/archive_seal.h"
#include "shell/ascii_names.h"
#include "shell/file_chunk.h"
#include "streams/chunk_stream.h"
#include "streams/memory_pipe.h"
#include "streams/packed_file.h"
#include "tools/checked_member.h"
#include "tools/member_name.h"
#include "tools/pe_image.h"
#include "tools/progress_bar.h"

namespace {

// Four bytes of magic, then four of version, as save() writes them.
constexpr int32_t kHeaderBytes = 8;
// The three words between the raw header and the body: they are not part of the decoded stream.
constexpr int32_t kHeaderWordBytes = 12;

// Works by count, so the bytes need no terminator. The quote and the backslash are escaped as
// well, which keeps the result unambiguous: the bytes I, N, 0 and a quote give "IN\x00\x22".
std::string quoted(const uint8_t* bytes, size_t count) {
  std::string text = "\"";
  for (size_t i = 0; i < count; ++i) {
    unsigned char c = bytes[i];
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
      text += static_cast<char>(c);
    } else {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02X", c);
      text += escape;
    }
  }
  return text + "\"";
}

// Reports loading progress as members arrive: the share of the archive consumed so far.
class ProgressListener : public Chunk {
 public:
  // Keeps references to locals of load(), so it must be taken off the document before load()
  // returns.
  ProgressListener(const PackedFile& file, ProgressBar& bar) : file(file), bar(bar) {}
  int32_t onEvent(int32_t, int32_t, int32_t, Chunk*) override {
    bar.update(static_cast<uint64_t>(file.position()));
    return 0;
  }

 private:
  const PackedFile& file;
  ProgressBar& bar;
};

// What an executable in a regular file gave: not one (it does not start with "MZ", or is no regular file), not a
// PE file (`bytes` holds its first bytes), the resource's bytes (in `bytes`, and the seal's in `seal` when the
// program has one), no such resource (`reason` says why), or a failed read.
enum class ExecutableRead { NotExecutable, NotPe, Resource, NoResource, Failed };

// More than any seal resource holds.
constexpr size_t kLargestSeal = 4096;

// Reads an executable from its headers: the PE headers and the resource directory, then only the archive
// resource's bytes and its seal's, so a large file that merely starts with "MZ" is not read whole. `*size` is the
// file's size.
ExecutableRead readExecutableResource(const std::string& path, std::vector<uint8_t>* bytes, std::vector<uint8_t>* seal,
                                      bool* hasSeal, size_t* size, std::string* reason) {
  struct stat info;
  if (path == "-" || stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
      static_cast<uint64_t>(info.st_size) > ArchiveFile::kLargestFile) {
    return ExecutableRead::NotExecutable;
  }
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (file == nullptr) return ExecutableRead::NotExecutable;
  *size = static_cast<size_t>(info.st_size);
  uint8_t head[ArchiveFile::kHeadBytes];
  const size_t got = std::fread(head, 1, sizeof head, file.get());
  if (got < 2 || head[0] != 'M' || head[1] != 'Z') return ExecutableRead::NotExecutable;
  const PeImage image = PeImage::inFile(file.get(), *size);
  if (!image.looksLikePe()) {
    bytes->assign(head, head + got);
    return ExecutableRead::NotPe;
  }
  size_t offset = 0;
  size_t length = 0;
  if (!image.findResourceAt("BINARY", 113, &offset, &length, reason)) return ExecutableRead::NoResource;
  const auto readAt = [&](size_t at, size_t count, std::vector<uint8_t>* into) {
    into->resize(count);
    errno = 0;
    if (count > 0 && (fseeko(file.get(), static_cast<off_t>(at), SEEK_SET) != 0 ||
                      std::fread(into->data(), 1, count, file.get()) != count)) {
      *reason = std::strerror(errno != 0 ? errno : EIO);
      return false;
    }
    return true;
  };
  if (!readAt(offset, length, bytes)) return ExecutableRead::Failed;
  // The seal is a few bytes; a larger resource of its id is no seal the build wrote and is judged as one that does
  // not match (read in part, it cannot parse).
  std::string ignored;
  *hasSeal = image.findResourceAt("BINARY", 114, &offset, &length, &ignored);
  if (*hasSeal && !readAt(offset, length < kLargestSeal ? length : kLargestSeal, seal)) return ExecutableRead::Failed;
  return ExecutableRead::Resource;
}

}  // namespace

// A failed allocation leaves null, which load() reports as out of memory, since a constructor has
// no result to give.
ArchiveFile::ArchiveFile() : document(new (std::nothrow) ChunkDocument) {}

ArchiveFile::~ArchiveFile() { delete document; }

ArchiveFile::Outcome ArchiveFile::load(const std::string& path, bool showProgress, Chunk* memberListener) {
  const std::string shown = path == "-" ? "standard input" : MemberName::printable(path);
  if (document == nullptr) {
    problemText = shown + ": out of memory";
    return Outcome::NotArchive;
  }
  // A bare archive in a regular file is read by the packed file itself, a piece at a time as the members are read,
  // and never held. One from standard input goes into the pipe as it is read; the pipe gives each block back once
  // it is read, so the archive is held once. An executable in a file is read from its headers, and then only its
  // resource's bytes; one from standard input is read whole to find its resource. Either way the pipe reads the
  // resource where it lies (lent, not copied) while those bytes stay to the end of the load.
  std::vector<uint8_t> bytes;
  MemoryPipe pipe;
  bool piped = false;
  size_t total = 0;
  bool copied = true;
  const bool direct = readBareHead(path, &bytes, &total);
  std::string reason;
  std::vector<uint8_t> seal;
  bool sealFound = false;
  const ExecutableRead executable =
      direct ? ExecutableRead::NotExecutable : readExecutableResource(path, &bytes, &seal, &sealFound, &total, &reason);
  if (executable == ExecutableRead::Failed) {
    problemText = shown + ": cannot read (" + reason + ")";
    return Outcome::NotArchive;
  }
  if (executable == ExecutableRead::NoResource) {
    problemText = shown + ": a Windows executable without an embedded archive (" + reason +
                  "; expected resource \"BINARY\" 113)";
    return Outcome::NotArchive;
  }
  fromExecutable = executable == ExecutableRead::Resource;
  sealFound = fromExecutable && sealFound;
  if (!direct && executable == ExecutableRead::NotExecutable &&
      !readFile(path, &bytes, &pipe, &piped, &total, &copied, &problemText)) {
    return Outcome::NotArchive;
  }

  const uint8_t* archive = bytes.data();
  // A file that starts with "MZ" but is no PE file: only its first bytes were read, which its magic refuses below
  // before anything else looks at them.
  size_t archiveSize = piped || direct || executable == ExecutableRead::NotPe ? total : bytes.size();
  PeImage image(bytes.data(), bytes.size());
  if (executable == ExecutableRead::NotExecutable && !piped && !direct && image.looksLikePe()) {
    if (!image.findResource("BINARY", 113, &archive, &archiveSize, &reason)) {
      problemText = shown + ": a Windows executable without an embedded archive (" + reason +
                    "; expected resource \"BINARY\" 113)";
      return Outcome::NotArchive;
    }
    fromExecutable = true;
    const uint8_t* sealBytes = nullptr;
    size_t sealSize = 0;
    std::string ignored;
    if (image.findResource("BINARY", 114, &sealBytes, &sealSize, &ignored)) {
      seal.assign(sealBytes, sealBytes + sealSize);
      sealFound = true;
    }
  }
  if (sealFound) {
    const ArchiveSeal parsed = ArchiveSeal::parse(seal.data(), static_cast<uint32_t>(seal.size()));
    sealMismatch = archiveSize > 0xFFFFFFFFu || !parsed.matches(archive, static_cast<uint32_t>(archiveSize));
  }
  const char* where = fromExecutable ? "embedded archive" : "archive";

  if (archiveSize == 0) {
    problemText =
        shown + ": not an archive (the " + std::string(fromExecutable ? "embedded archive" : "file") + " is empty)";
    return Outcome::NotArchive;
  }
  if (archiveSize < static_cast<size_t>(kHeaderBytes)) {
    problemText = shown + ": not an archive (only " + std::to_string(archiveSize) + " bytes, shorter than its header)";
    return Outcome::NotArchive;
  }
  if (archiveSize > 0x7FFFFFF0u) {
    problemText = shown + ": the " + where + " is larger than the format can hold (2 GiB)";
    return Outcome::NotArchive;
  }
  if (std::memcmp(archive, "INST", 4) != 0) {
    problemText = shown + ": not an archive (magic " + quoted(archive, 4) + ", expected \"INST\")";
    return Outcome::NotArchive;
  }

  const bool lent = !piped && !direct;
  if (lent) copied = pipe.lend(archive, static_cast<int32_t>(archiveSize));
  pipe.setComplete(true);
  uint8_t header[kHeaderBytes + kHeaderWordBytes] = {};
  std::memcpy(header, archive, archiveSize < sizeof header ? archiveSize : sizeof header);
  archive = header;
  // Beyond the header only a lent archive needs the bytes read (the pipe, declared after them, goes first).
  if (!lent) std::vector<uint8_t>().swap(bytes);
  if (!copied) {
    problemText = shown + ": out of memory";
    return Outcome::NotArchive;
  }
  std::unique_ptr<PackedFile> source(direct ? new (std::nothrow) PackedFile(path.c_str(), kHeaderBytes)
                                            : new (std::nothrow) PackedFile(&pipe, kHeaderBytes));
  if (source == nullptr || !source->isOpen()) {
    // Only a file can fail to open here (it was there a moment ago); the rest is memory.
    problemText = shown + (direct ? ": cannot open (" + std::string(std::strerror(errno)) + ")" : ": out of memory");
    return Outcome::NotArchive;
  }
  PackedFile& packed = *source;
  ProgressBar bar("loading", archiveSize, showProgress);
  ProgressListener listener(packed, bar);
  document->addListener(0, Tags::File, &listener);
  document->addListener(0, Tags::Container, &packings);
  if (memberListener != nullptr) document->addListener(ChunkEvent::Loaded, Tags::File, memberListener);
  int32_t result = document->load(&packed, Versions::V0300, Tags::InstallMagic);
  // Members that only check their bodies may have left them to be decoded on the workers: every member is judged
  // on what it read.
  CheckedMember::decodePending();
  if (memberListener != nullptr) document->removeListener(memberListener);
  document->removeListener(&packings);
  packings.setWholeBodyPacked(result != ChunkDocument::kWrongMagic && result != ChunkDocument::kVersionTooNew &&
                              !Versions::isCurrent(document->archiveVersion()));
  document->removeListener(&listener);
  bar.finish();

  std::string version = quoted(archive + 4, 4);
  if (result == ChunkDocument::kWrongMagic) {
    problemText = shown + ": not an archive (magic " + quoted(archive, 4) + ", expected \"INST\")";
    return Outcome::NotArchive;
  }
  if (result == ChunkDocument::kVersionTooNew) {
    problemText = shown + ": archive version " + version + " is newer than this tool reads (\"0300\")";
    return Outcome::NotArchive;
  }
  if (document->headerStatus() == ChunkDocument::kNewerMinorVersion) {
    warningText = shown + ": warning: archive version " + version +
                  " has a newer minor version than this tool reads (\"0300\"); read as far as known";
  }

  for (Chunk* chunk = document->firstChild(); chunk != nullptr; chunk = chunk->nextSibling()) {
    if (chunk->isA(Tags::File)) fileMembers.push_back(static_cast<FileChunk*>(chunk));
    if (chunk->isA(ChecksumChunk::kTag)) checksumRecord = dynamic_cast<const ChecksumChunk*>(chunk);
  }
  judgeMembers();

  std::string members =
      " (" + MemberName::count(static_cast<int64_t>(fileMembers.size()), "member") + " read before it)";
  if (result != 1) {
    // The decoded stream is the raw header followed by the body; the three words in between are not part of it.
    int64_t offset = packed.position();
    if (offset > kHeaderBytes) offset += kHeaderWordBytes;
    problemText = shown + ": " + where + " cut short or damaged at offset " + std::to_string(offset) + members;
    return Outcome::Damaged;
  }
  // A writer always puts the three words after the header and the body's size in word 3. The reader needs neither,
  // but an archive that lacks the words, or holds fewer body bytes than word 3 declares, was cut short: a cut at a
  // record boundary would otherwise read as a complete archive with fewer members.
  size_t bodyStart = kHeaderBytes + kHeaderWordBytes;
  if (archiveSize < bodyStart) {
    problemText = shown + ": " + where + " cut short or damaged at offset " + std::to_string(archiveSize) +
                  " (its header words are incomplete)";
    return Outcome::Damaged;
  }
  uint32_t declared = static_cast<uint32_t>(archive[16]) | static_cast<uint32_t>(archive[17]) << 8 |
                      static_cast<uint32_t>(archive[18]) << 16 | static_cast<uint32_t>(archive[19]) << 24;
  if (declared > archiveSize - bodyStart) {
    problemText = shown + ": " + where + " cut short or damaged at offset " + std::to_string(archiveSize) +
                  " (the header declares " + std::to_string(declared) + " body bytes, " +
                  std::to_string(archiveSize - bodyStart) + " are present)" + members;
    return Outcome::Damaged;
  }
  return Outcome::Clean;
}

bool ArchiveFile::readWholeFile(const std::string& path, std::vector<uint8_t>* bytes, std::string* problem) {
  bool piped = false;
  size_t total = 0;
  bool copied = true;
  // The null pipe keeps readFile() from switching over, so the whole file lands in `bytes` and the
  // three extra results can be dropped.
  return readFile(path, bytes, nullptr, &piped, &total, &copied, problem);
}

bool ArchiveFile::readBareHead(const std::string& path, std::vector<uint8_t>* head, size_t* size) {
  struct stat info;
  if (path == "-" || stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
      static_cast<uint64_t>(info.st_size) > kLargestFile) {
    return false;
  }
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  uint8_t first[kHeadBytes];
  size_t got = std::fread(first, 1, sizeof first, file);
  std::fclose(file);
  if (got < 2 || (first[0] == 'M' && first[1] == 'Z')) return false;
  head->assign(first, first + got);
  *size = static_cast<size_t>(info.st_size);
  return true;
}

bool ArchiveFile::readFile(const std::string& path, std::vector<uint8_t>* bytes, MemoryPipe* pipe, bool* piped,
                           size_t* total, bool* copied, std::string* problem) {
  bool standardInput = path == "-";
  std::string shown = standardInput ? "standard input" : MemberName::printable(path);
  struct stat info;
  if (standardInput ? fstat(0, &info) != 0 : stat(path.c_str(), &info) != 0) {
    *problem = shown + ": cannot open (" + std::strerror(errno) + ")";
    return false;
  }
  if (S_ISDIR(info.st_mode)) {
    *problem = shown + ": is a folder, not a file";
    return false;
  }
  // A regular file is measured before it is read; a pipe only as it arrives.
  if (S_ISREG(info.st_mode) && static_cast<uint64_t>(info.st_size) > kLargestFile) {
    *problem = shown + ": larger than the archive format can hold (2 GiB)";
    return false;
  }
  FILE* file = standardInput ? stdin : std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    *problem = shown + ": cannot open (" + std::strerror(errno) + ")";
    return false;
  }
  if (S_ISREG(info.st_mode) && pipe == nullptr) bytes->reserve(static_cast<size_t>(info.st_size));
  uint8_t chunk[kPipeBlockBytes];
  size_t got;
  bool tooLarge = false;
  *piped = false;
  *total = 0;
  *copied = true;
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
    if (*total + got > kLargestFile) {
      tooLarge = true;
      break;
    }
    *total += got;
    if (*piped) {
      if (*copied) *copied = pipe->appendInBlocks(chunk, static_cast<int32_t>(got), kPipeBlockBytes);
      continue;
    }
    bytes->insert(bytes->end(), chunk, chunk + got);
    if (pipe != nullptr && bytes->size() >= 2 && ((*bytes)[0] != 'M' || (*bytes)[1] != 'Z')) {
      *piped = true;
      *copied = pipe->appendInBlocks(bytes->data(), static_cast<int32_t>(bytes->size()), kPipeBlockBytes);
      bytes->resize(bytes->size() < kHeadBytes ? bytes->size() : kHeadBytes);
      bytes->shrink_to_fit();
    }
  }
  int error = errno;
  bool failed = std::ferror(file) != 0;
  if (!standardInput) std::fclose(file);
  if (tooLarge) {
    *problem = shown + ": larger than the archive format can hold (2 GiB)";
    return false;
  }
  if (failed) {
    *problem = shown + ": cannot read (" + std::strerror(error) + ")";
    return false;
  }
  return true;
}

void ArchiveFile::judgeMembers() {
  // The installer's rule, in its one place; without memory for its tables every member counts as damaged.
  if (!pairing.pair(document, checksumRecord)) return;
  if (sealMismatch && (checksumRecord == nullptr || !checksumRecord->intact())) {
    pairing.condemnAll();
    condemned = true;
  }
  for (int32_t k = 0; k < pairing.missingCount(); ++k) unanswered.push_back(pairing.missing(k));
}

std::string ArchiveFile::damage(size_t i) const {
  const FileChunk& member = *fileMembers[i];
  switch (verdict(i)) {
    case ChecksumChunk::Verdict::CutShort:
      if (member.contentSize() < 0) {
        return "damaged: its size field is negative (" + std::to_string(member.contentSize()) + ")";
      }
      if (member.outOfMemory()) return "not enough memory to read it";
      return "cut short at offset " + std::to_string(member.heldSize()) + " of its " +
             std::to_string(member.contentSize()) + " bytes";
    case ChecksumChunk::Verdict::SizeDiffers:
      return "size differs from the checksum record (" + std::to_string(member.contentSize()) + " bytes, listed as " +
             std::to_string(pairing.entry(static_cast<int32_t>(i))->size) + ")";
    case ChecksumChunk::Verdict::ContentsDiffer:
      return "contents differ from the checksum (CRC-32 does not match)";
    case ChecksumChunk::Verdict::Unconfirmed:
      return "cannot be confirmed: the checksum record is damaged";
    case ChecksumChunk::Verdict::Unlisted:
      return "not listed in the checksum record";
    case ChecksumChunk::Verdict::ListedAsAnother: {
      const ChecksumChunk::Entry* last = pairing.entry(static_cast<int32_t>(i));
      return "found under a name the checksum record lists last for another member (\"" +
             MemberName::printable(last != nullptr ? last->name : nullptr) + "\")";
    }
    case ChecksumChunk::Verdict::SealBroken:
      return "the archive differs from the one the program was built with, and no intact checksum record checks it";
    case ChecksumChunk::Verdict::Whole:
    case ChecksumChunk::Verdict::Unchecked:
      break;
  }
  return "";
}

int64_t ArchiveFile::findIndex(const char* name) const { return pairing.find(name); }

const FileChunk* ArchiveFile::find(const char* name) const {
  int64_t i = findIndex(name);
  return i >= 0 ? fileMembers[static_cast<size_t>(i)] : nullptr;
}

// Without a trailer the document saves itself. With one, the file is put together here, because
// the trailer has to come after the document's records and before the end tag.
bool ArchiveFile::save(const char* fileName, ChunkDocument* document, const ChunkDocument::SaveOptions& options,
                       uint32_t seed, Chunk* trailer) {
  if (trailer == nullptr) return document->saveToFile(fileName, options, seed);
  // Refused before the file is opened, so nothing is written for a version that is not current.
  if (fileName == nullptr || !Versions::isCurrent(options.version)) return false;
  PackedFile file(fileName, kHeaderBytes, options.version, seed, options.lzMode);
  if (!file.isOpen()) return false;
  bool ok = false;
  {
    // The stream holds a pointer to `file`, so the block ends its life before finish() is called.
    ChunkStream root(&file);
    root.setVersion(options.version);
    uint8_t header[kHeaderBytes];
    for (int i = 0; i < 4; ++i) {
      // Lowest byte first: a magic of 0x54534E49 is written as 49 4E 53 54, the "INST" that load()
      // compares with.
      header[i] = static_cast<uint8_t>(options.magic >> (8 * i));
      header[4 + i] = static_cast<uint8_t>(options.version >> (8 * i));
    }
    // The chain fixes the order in the file and stops at the first step that fails: header,
    // document records, trailer, end tag. The stream's error state is asked last, after all the
    // writes.
    ok = root.writeBytes(header, kHeaderBytes) == kHeaderBytes && document->saveRecords(&root, options) &&
         trailer->writeRecord(&root, 0, false, options.lzMode, true) &&
         root.writeInt32(static_cast<int32_t>(Tags::End)) == 4 && root.error() == 0;
  }
  // finish() stands first so that it runs even when a write failed; the other way round, the &&
  // would skip it.
  return file.finish() && ok;
}
