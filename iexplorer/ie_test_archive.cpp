// Test archives for the installer's tests, made with the library's writing side as the product's archive is.
#include <windows.h>

#include "chunks/chunk_document.h"
#include "iexplorer/ie_test_support.h"
#include "shell/file_chunk.h"
#include "shell/install_archive.h"

namespace ietest {

// Adds one chunk for each member in the given order, saves the document to a temporary file and
// opens the archive from the bytes read back. False when saving or reading gives nothing; the
// archive is untouched then.
bool openArchive(InstallArchive* archive, const std::vector<Member>& members) {
  ChunkDocument* document = new ChunkDocument;
  for (const Member& member : members) {
    FileChunk* chunk = new FileChunk;
    chunk->setName(member.name.c_str());
    chunk->setContents(reinterpret_cast<const uint8_t*>(member.bytes.data()), static_cast<int32_t>(member.bytes.size()));
    document->appendChildren(chunk);
  }
  char folder[MAX_PATH];
  char file[MAX_PATH];
  GetTempPathA(MAX_PATH, folder);
  // With 0 as the number, Windows picks a unique name and creates the file at once.
  GetTempFileNameA(folder, "iea", 0, file);
  const bool saved = document->saveToFile(file, ChunkDocument::SaveOptions(), 0x1999u);
  delete document;
  const std::string bytes = readFile(file);
  // Deleted before the result is checked, so a failure leaves no file behind.
  DeleteFileA(file);
  if (!saved || bytes.empty()) return false;
  return archive->openBytes(bytes.data(), static_cast<int32_t>(bytes.size()));
}

}  // namespace ietest
