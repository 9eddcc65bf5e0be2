// InstallArchive: the installer's handle on the embedded archive (resource "BINARY" 113 of the program's module).
// It creates and keeps the loaded ChunkDocument, which is deliberately never released before the process ends, so
// member bytes handed out stay valid for the whole run. Lookups are read-only and may come from any thread once
// open() has returned; makeFolders changes the process's current directory.
#pragma once

#include <windows.h>

#include <cstdint>

class ChunkDocument;

class InstallArchive {
 public:
  InstallArchive() = default;
  // Does not release the document (it lives until the process ends).
  ~InstallArchive() = default;
  InstallArchive(const InstallArchive&) = delete;
  InstallArchive& operator=(const InstallArchive&) = delete;

  // Loads the archive from resource "BINARY" 113 of `module` (the program's own module when null). False only when
  // no document can be created, after the message box "Installer Fatal Error" / "Aborting Operation".
  bool open(HMODULE module = nullptr);
  // Loads an archive held in memory (used by open() and by tests). Same result rule as open().
  bool openBytes(const void* bytes, int32_t size);

  // The bytes of the last top-level "BIN " member named `name` (ASCII case-insensitive) and its size; null with size
  // 0 when there is none, or when that member's contents did not all arrive. The bytes belong to the document.
  const uint8_t* findMember(const char* name, int32_t* size) const;
  // Writes member `member` to `path` (an absolute drive path of at most 259 characters), making its folders first.
  // False when the member is missing or the file cannot be opened.
  bool writeMember(const char* path, const char* member) const;
  // Makes every folder of `folder`; true when all exist afterwards (the current directory is then `folder`).
  static bool makeFolders(const char* folder);

  ChunkDocument* loadedDocument() const { return document; }

 private:
  ChunkDocument* document = nullptr;
};
