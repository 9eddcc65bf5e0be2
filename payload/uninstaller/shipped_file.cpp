/*
 * Tells whether a file on disk matches a shipped one, comparing the size from its attributes first
 * and then the CRC-32 of its content, read in pieces.
 */
#include "payload/uninstaller/shipped_file.h"

#include "shell/crc32.h"
#include "shell/platform.h"

uint32_t ShippedFile::crc32(const uint8_t* bytes, size_t count, uint32_t crc) {
  return Crc32::update(crc, bytes, count);
}

ShippedFile::Match ShippedFile::compare(Platform& platform, const char* path) const {
  WIN32_FILE_ATTRIBUTE_DATA attributes;
  const bool known = platform.fileAttributes(path, &attributes);
  if (known && (attributes.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return Match::Different;
  // Shared with every other opener: a browser holding the plug-in must not make ours fail, nor ours the browser.
  PlatformFile* file = platform.openSharedForReading(path);
  if (file == nullptr) return Match::Unreadable;
  bool same = false;
  // A file of another size is Different without a byte being read.
  if (known && attributes.nFileSizeHigh == 0 && attributes.nFileSizeLow == fileSize) {
    uint32_t crc = 0;
    uint64_t total = 0;
    uint8_t piece[8192];
    size_t got = 0;
    while (file->read(piece, sizeof piece, &got) && got > 0) {
      crc = crc32(piece, got, crc);
      total += got;
    }
    // A failed read ends the loop just as the end of the file does, so the count must show that
    // everything was read.
    same = total == fileSize && crc == fileCrc;
  }
  platform.closeFile(file);
  return same ? Match::Same : Match::Different;
}
