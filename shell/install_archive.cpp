#include "shell/install_archive.h"

#include <cstring>
#include <new>

#include "chunks/chunk_document.h"
#include "shell/checksum_chunk.h"
#include "shell/file_chunk.h"
#include "shell/path_text.h"
#include "streams/four_cc.h"
#include "streams/memory_pipe.h"

bool InstallArchive::openBytes(const void* bytes, int32_t size, const ArchiveSeal* seal) {
  MemoryPipe* pipe = new (std::nothrow) MemoryPipe();
  if (pipe != nullptr) {
    // Lent, not copied: the bytes are the caller's until this returns, and the pipe is gone by then.
    if (bytes != nullptr && size > 0) pipe->lend(bytes, size);
    pipe->setComplete(true);
  }

  document = new (std::nothrow) ChunkDocument();
  if (document == nullptr) {
    delete pipe;
    platform.messageBox(nullptr, "Installer Fatal Error", "Aborting Operation", MB_ICONEXCLAMATION | MB_OK);
    return false;
  }
  // A damaged archive still leaves a document with the members read before the damage; those are all we offer.
  if (pipe != nullptr) document->open(pipe, Versions::V0300, Tags::InstallMagic);
  delete pipe;
  for (Chunk* chunk = document->firstChild(); chunk != nullptr; chunk = chunk->nextSibling()) {
    if (chunk->isA(ChecksumChunk::kTag)) checksums = dynamic_cast<const ChecksumChunk*>(chunk);
  }
  pairing.pair(document, checksums);
  // The program's own archive is always written with a checksum record: when damage has taken that record away
  // (or damaged it), the seal is what tells that the members cannot be trusted.
  if (seal != nullptr && (checksums == nullptr || !checksums->intact())) {
    if (!seal->matches(bytes, size > 0 ? static_cast<uint32_t>(size) : 0)) pairing.condemnAll();
  }
  return true;
}

const FileChunk* InstallArchive::winner(const char* name) const {
  const int32_t found = pairing.find(name);
  return found >= 0 ? pairing.member(found) : nullptr;
}

const uint8_t* InstallArchive::findMember(const char* name, int32_t* size) const {
  const FileChunk* found = winner(name);
  int32_t count = 0;
  const uint8_t* contents = found != nullptr ? found->contents(&count) : nullptr;
  if (contents == nullptr) count = 0;
  if (size != nullptr) *size = count;
  return contents;
}

bool InstallArchive::isDamaged(const char* name) const { return pairing.nameDamaged(name); }

bool InstallArchive::writeMember(const char* path, const char* member) const {
  char folder[kPathRoom];
  if (path == nullptr || !formatPath(folder, "%s", path)) return false;
  char* lastSeparator = std::strrchr(folder, '\\');
  if (lastSeparator != nullptr) {
    *lastSeparator = '\0';
    makeFolders(folder);
  }

  int32_t size = 0;
  const uint8_t* contents = findMember(member, &size);
  // A damaged member is never written: a file that looks installed but holds other bytes is worse than none.
  if (contents == nullptr || isDamaged(member)) return false;

  PlatformFile* file = platform.openFile(path, "wb");
  if (file == nullptr) return false;
  // A short write (a full disk) is a failed write: the caller must not count the file as installed.
  const size_t written = size > 0 ? file->write(contents, static_cast<size_t>(size)) : 0;
  const bool closed = platform.closeFile(file) == 0;
  return written == static_cast<size_t>(size) && closed;
}

bool InstallArchive::makeFolders(const char* folder) const {
  char path[kPathRoom];
  if (folder == nullptr || !formatPath(path, "%s", folder)) return false;
  if (platform.folderExists(path)) return true;

  // Walk the prefixes that end before each backslash, then the whole path, creating what is missing.
  const size_t length = std::strlen(path);
  for (size_t end = 0; end <= length; ++end) {
    if (end < length && path[end] != '\\') continue;
    const char saved = path[end];
    path[end] = '\0';
    const bool bareDrive = std::strchr(path, ':') != nullptr && std::strchr(path, '\\') == nullptr;
    bool ok = true;
    if (!bareDrive && !platform.folderExists(path)) ok = platform.createFolder(path);
    path[end] = saved;
    if (!ok) return false;
  }
  return true;
}
