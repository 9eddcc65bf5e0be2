// InstallArchive: the installer's handle on the embedded archive (resource "BINARY" 113 of the program's module).
// It creates and keeps the loaded ChunkDocument, which is deliberately never released before the process ends, so
// member bytes handed out stay valid for the whole run. Writes files and shows its one message box through the
// Platform it borrows. Lookups are read-only and may come from any thread once open() has returned.
#pragma once

#include <cstdint>

#include "shell/platform.h"

#include "shell/archive_seal.h"
#include "shell/member_pairing.h"

class ChecksumChunk;
class ChunkDocument;
class FileChunk;

class InstallArchive {
 public:
  explicit InstallArchive(Platform& platform = Platform::machine()) : platform(platform) {}
  // Does not release the document (it lives until the process ends).
  ~InstallArchive() = default;
  InstallArchive(const InstallArchive&) = delete;
  InstallArchive& operator=(const InstallArchive&) = delete;

  // Loads the archive from resource "BINARY" 113 of `module` (the program's own module when null), checked against
  // the seal resource when the module has one. False only when no document can be created, after the message box
  // "Installer Fatal Error" / "Aborting Operation". Windows only (install_archive_resource.cpp); the rest of the
  // class is portable.
  bool open(HMODULE module = nullptr);
  // Loads an archive held in memory (used by open() and by tests). Same result rule as open(). With a `seal` (the
  // build's record of the archive) that the bytes do not match, and no intact checksum record in them, every member
  // and every name counts as damaged; without one (archives of other writers) members are judged as always.
  bool openBytes(const void* bytes, int32_t size, const ArchiveSeal* seal = nullptr);

  // The bytes of the last top-level "BIN " member named `name` (ASCII case-insensitive) and their count; null with
  // size 0 when there is none. For a member cut short these are the bytes that arrived. The bytes belong to the
  // document.
  const uint8_t* findMember(const char* name, int32_t* size) const;
  // Whether `name` is damaged, by the pairing rule of shell/member_pairing.h: the member findMember gives for it is
  // cut short, differs from its checksum entry, is not listed in the intact checksum record or is found under
  // another member's entry, or there is no member but the checksum record lists the name; or the archive does not
  // match its seal (see openBytes). False for a whole or unchecked member, and a name that is really missing.
  bool isDamaged(const char* name) const;
  // Writes member `member` to `path` (an absolute drive path of at most 259 characters), making its folders first.
  // False when the member is missing or damaged (no file is made for it) or the file cannot be written.
  bool writeMember(const char* path, const char* member) const;
  // Makes every folder of `folder`; true when all exist afterwards.
  bool makeFolders(const char* folder) const;

  ChunkDocument* loadedDocument() const { return document; }

 private:
  const FileChunk* winner(const char* name) const;

  Platform& platform;
  ChunkDocument* document = nullptr;
  // The archive's checksum record (its last top-level one), null when it has none. Part of the document.
  const ChecksumChunk* checksums = nullptr;
  MemberPairing pairing;
};
