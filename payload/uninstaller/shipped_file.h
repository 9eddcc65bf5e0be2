// ShippedFile: one file the Netscape installer places, known by its name, size and CRC-32 (taken from the built
// members when the uninstaller is built), so that the uninstaller deletes a file of that name only when its bytes
// are this product's. A plain value; any thread.
#pragma once

#include <cstddef>
#include <cstdint>

class Platform;

class ShippedFile {
 public:
  ShippedFile(const char* name, uint32_t size, uint32_t crc) : fileName(name), fileSize(size), fileCrc(crc) {}

  // The plug-in library and the Java interface archive of this build (shipped_file_members.cpp, from the built
  // members).
  static ShippedFile plugin();
  static ShippedFile javaArchive();

  // The CRC-32 (zlib's polynomial) of `count` bytes, continuing from `crc` (0 to start): Crc32::update's.
  static uint32_t crc32(const uint8_t* bytes, size_t count, uint32_t crc = 0);

  enum class Match { Same, Different, Unreadable };
  // Whether the file at `path` holds exactly this file's bytes: Different for other bytes or a folder, Unreadable
  // when it cannot be opened (missing, or held by a program that shares it with nobody).
  Match compare(Platform& platform, const char* path) const;

  const char* name() const { return fileName; }

 private:
  const char* fileName;
  uint32_t fileSize;
  uint32_t fileCrc;
};
